// The bridge module that every page of ours gets before its own scripts run: commands,
// progress channels, events, the window functions and the folder picker, as
// `window.__TESSARON__`. The page's own modules wrap it.
#include "gtk/gtk_impl.hpp"

namespace tessaron::shell::gtk {
namespace {

constexpr std::string_view kBridge = R"JS((() => {
  'use strict';
  if (window.__TESSARON__ || window.top !== window) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.tessaron;
  const post = handler ? handler.postMessage.bind(handler) : null;

  async function invoke(cmd, args) {
    if (!post) throw 'the launcher bridge is not available';
    const text = await post(JSON.stringify({ cmd, args: args === undefined ? {} : args }));
    const reply = JSON.parse(text);
    if (reply.ok) return reply.value;
    throw reply.value;
  }

  const channels = new Map();
  let nextChannel = 1;
  class Channel {
    #id;
    constructor(onmessage) {
      this.#id = nextChannel++;
      this.onmessage = typeof onmessage === 'function' ? onmessage : () => {};
      channels.set(this.#id, this);
    }
    get id() { return this.#id; }
    toJSON() { return `__CHANNEL__:${this.#id}`; }
  }

  const listeners = new Map();
  let nextListener = 1;
  function register(event, handler) {
    const id = nextListener++;
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(id, handler);
    return () => { const m = listeners.get(event); if (m) m.delete(id); };
  }
  function listen(event, handler) { return Promise.resolve(register(event, handler)); }
  function once(event, handler) {
    const unlisten = register(event, (e) => { unlisten(); handler(e); });
    return Promise.resolve(unlisten);
  }
  const emit = (event, payload) => invoke('shell:event.emit', { event, payload: payload === undefined ? null : payload });
  const emitTo = (label, event, payload) => invoke('shell:event.emit_to', { label, event, payload: payload === undefined ? null : payload });

  function deliverEvent(event, payload) {
    const m = listeners.get(event);
    if (!m) return;
    for (const h of [...m.values()]) {
      try { h({ event, payload }); } catch (e) { console.error(e); }
    }
  }
  function deliverChannel(id, message) {
    const c = channels.get(id);
    if (!c) return;
    try { c.onmessage(message); } catch (e) { console.error(e); }
  }

  const op = (name) => () => invoke('shell:window.' + name);
  const currentWindow = Object.freeze({
    label: __LABEL__,
    show: op('show'), setFocus: op('focus'), minimize: op('minimize'),
    toggleMaximize: op('toggle_maximize'), isMaximized: op('is_maximized'), close: op('close'),
    startDragging: op('start_dragging'),
    onResized: (handler) => listen('tessaron://resize', (e) => handler(e.payload)),
  });
  const dialog = Object.freeze({
    open: (options) => {
      const o = options || {};
      return invoke('shell:dialog.open', {
        directory: o.directory === undefined ? true : !!o.directory,
        multiple: !!o.multiple,
        defaultPath: typeof o.defaultPath === 'string' ? o.defaultPath : null,
      });
    },
  });

  // Elements marked with data-tessaron-drag-region move the window while the button is held.
  document.addEventListener('mousedown', (e) => {
    if (e.button !== 0 || !(e.target instanceof Element)) return;
    if (!e.target.hasAttribute('data-tessaron-drag-region')) return;
    e.preventDefault();
    currentWindow.startDragging().catch(() => {});
  }, true);

  Object.defineProperty(window, '__TESSARON__', {
    value: Object.freeze({
      invoke, Channel, listen, once, emit, emitTo, window: currentWindow, dialog,
      __event: deliverEvent, __channel: deliverChannel,
    }),
    writable: false, configurable: false, enumerable: false,
  });
})();
)JS";

}  // namespace

std::string js_literal(const Json& value) {
  return value.dump(-1, ' ', true, Json::error_handler_t::replace);
}

std::string bridge_script(std::string_view label) {
  std::string script(kBridge);
  constexpr std::string_view kMark = "__LABEL__";
  script.replace(script.find(kMark), kMark.size(), js_literal(Json(std::string(label))));
  return script;
}

std::string event_script(std::string_view event, const Json& payload) {
  return event_script_with_text(event, js_literal(payload));
}

std::string event_script_with_text(std::string_view event, std::string_view payload_json) {
  std::string script = "window.__TESSARON__&&window.__TESSARON__.__event(" +
                       js_literal(Json(std::string(event))) + ",";
  script.reserve(script.size() + payload_json.size() + 2);
  script += payload_json;
  script += ");";
  return script;
}

std::string channel_script(std::uint64_t id, const Json& message) {
  return "window.__TESSARON__&&window.__TESSARON__.__channel(" + std::to_string(id) + "," +
         js_literal(message) + ");";
}

}  // namespace tessaron::shell::gtk
