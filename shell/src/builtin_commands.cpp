/*
 * Answers the shell's own "shell:" commands and routes every other request to the application's
 * handler. Plain window operations that need only the calling window's label go through a table of
 * AppHandle member pointers. Events and the folder picker read their arguments through lenient
 * helpers that yield none, null or a fallback for an absent or mistyped key. Each path ends by
 * resolving or rejecting the request's responder.
 */
#include "builtin_commands.hpp"

#include <string>

namespace tessaron::shell::detail {
namespace {

using WindowOp = Result<void> (AppHandle::*)(std::string_view);

struct NamedOp {
  std::string_view name;
  WindowOp op;
};

// Every entry acts on the window the request came from.
constexpr NamedOp kWindowOps[] = {
    {"shell:window.show", &AppHandle::show},
    {"shell:window.focus", &AppHandle::focus},
    {"shell:window.minimize", &AppHandle::minimize},
    {"shell:window.toggle_maximize", &AppHandle::toggle_maximize},
    {"shell:window.start_dragging", &AppHandle::start_dragging},
    {"shell:window.close", &AppHandle::close},
};

// Success resolves with null, and failure rejects with the error's text.
void answer(const Responder& responder, const Result<void>& result) {
  if (result) {
    responder.resolve(nullptr);
  } else {
    responder.reject(result.error().text());
  }
}

// A string member of the argument object, or none.
std::optional<std::string> text_arg(const Json& args, const char* key) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// An absent key yields null, while a present key is passed through whatever its type.
Json arg_or_null(const Json& args, const char* key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? Json(nullptr) : *it;
}

// A present but non-boolean value also falls back, so "multiple": "yes" gives false.
bool bool_arg(const Json& args, const char* key, bool fallback) {
  if (!args.is_object()) return fallback;
  auto it = args.find(key);
  return it != args.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

// For example, missing("shell:event.emit", "event") yields "invalid args `event` for command
// `shell:event.emit`: command shell:event.emit missing required key event".
std::string missing(std::string_view command, std::string_view key) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: command " + std::string(command) + " missing required key " + std::string(key);
}

}  // namespace

core::CoreError window_not_found(std::string_view label) {
  return core::CoreError::io("window " + std::string(label) + " not found");
}

void handle_builtin(AppHandle& app, const CommandRequest& request) {
  const std::string& name = request.command;
  const Responder& responder = request.responder;
  for (const NamedOp& entry : kWindowOps) {
    // The call goes through the member pointer, so it reaches the concrete shell's override.
    if (name == entry.name) return answer(responder, (app.*entry.op)(request.window));
  }
  if (name == "shell:window.is_maximized") {
    auto result = app.is_maximized(request.window);
    return result ? responder.resolve(*result) : responder.reject(result.error().text());
  }
  if (name == "shell:event.emit") {
    auto event = text_arg(request.args, "event");
    if (!event) return responder.reject(missing(name, "event"));
    return answer(responder, app.emit(*event, arg_or_null(request.args, "payload")));
  }
  if (name == "shell:event.emit_to") {
    auto target = text_arg(request.args, "label");
    if (!target) return responder.reject(missing(name, "label"));
    auto event = text_arg(request.args, "event");
    if (!event) return responder.reject(missing(name, "event"));
    // The target comes from the "label" argument, not from request.window, so a page can address
    // another window.
    return answer(responder, app.emit_to(*target, *event, arg_or_null(request.args, "payload")));
  }
  if (name == "shell:dialog.open") {
    FolderPickerOptions options;
    options.directory = bool_arg(request.args, "directory", true);
    options.multiple = bool_arg(request.args, "multiple", false);
    options.default_path = text_arg(request.args, "defaultPath");
    // The responder is copied into the callback. The picker's answer (null, a path text or an
    // array) is resolved as it is, and this path never rejects.
    return app.pick_folder(request.window, options,
                           [responder](Json picked) { responder.resolve(std::move(picked)); });
  }
  // Any "shell:" name that matches none of the cases above ends here.
  responder.reject("Command " + name + " not found");
}

void route_request(AppHandle& app, const CommandHandler& handler, CommandRequest request) {
  // The prefix is checked first, so the application's handler never sees a "shell:" name, not even
  // an unknown one.
  if (request.command.starts_with(kBuiltinPrefix)) return handle_builtin(app, request);
  if (!handler) return request.responder.reject("Command " + request.command + " not found");
  handler(std::move(request));
}

}  // namespace tessaron::shell::detail
