# Precompiled headers for the targets with many translation units: Asio, the JSON library and
# (for tests) GoogleTest are parsed once per target instead of once per source. The sanitizer
# build turns them on (CMakePresets.json): unoptimised, parsing is most of its time. The optimised
# build goes without: with a precompiled header GCC 12 no longer keeps its optimiser's warnings
# (array bounds, clobbered locals) out of the standard library's own headers, and -Werror turns
# those false reports into failures; it also keeps one build that shows a missing include.
option(TESSARON_PCH "Precompile the heavy library headers per target" OFF)

set(TESSARON_PCH_HEADERS
  <boost/asio/any_io_executor.hpp>
  <boost/asio/awaitable.hpp>
  <boost/asio/co_spawn.hpp>
  <boost/asio/detached.hpp>
  <boost/asio/io_context.hpp>
  <boost/asio/post.hpp>
  <boost/asio/steady_timer.hpp>
  <boost/asio/this_coro.hpp>
  <boost/asio/thread_pool.hpp>
  <boost/asio/use_awaitable.hpp>
  <boost/asio/use_future.hpp>
  <nlohmann/json.hpp>
  <chrono> <expected> <filesystem> <functional> <map> <memory> <mutex> <optional> <string>
  <string_view> <thread> <vector>)

# tessaron_precompile(<target> [TESTS]): TESTS adds GoogleTest and GoogleMock.
function(tessaron_precompile target)
  cmake_parse_arguments(P "TESTS" "" "" ${ARGN})
  if(NOT TESSARON_PCH)
    return()
  endif()
  set(headers ${TESSARON_PCH_HEADERS})
  if(P_TESTS)
    list(APPEND headers <gtest/gtest.h> <gmock/gmock.h>)
  endif()
  target_precompile_headers(${target} PRIVATE ${headers})
endfunction()
