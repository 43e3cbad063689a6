// The process-wide log state shared by the entry points: the installed filter and layers and
// the capture scope of a test.
#pragma once

#include <memory>

#include "base/log/file_layer.hpp"
#include "tessaron/core/base/log_detail.hpp"

namespace tessaron::core::log::detail {

struct ConsoleLayer {
  bool colour = true;
};

struct Layers {
  std::shared_ptr<const Filter> filter;
  std::shared_ptr<FileLayer> file;        // may be null: console only
  std::shared_ptr<ConsoleLayer> console;  // may be null: file only
};

// Installs the default unless one is installed already; false when it was left as it was.
bool install_default(Layers layers);
// Detaches the file layer from the default, when it is that one.
void detach_file_layer(const FileLayer* file);
// The installed file layer, for a fatal error that must write it out before the exit.
std::shared_ptr<FileLayer> installed_file_layer();

}  // namespace tessaron::core::log::detail
