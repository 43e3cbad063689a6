// The bridge module that every page of ours gets before its own scripts run: commands,
// progress channels, events, the window functions and the folder picker, as
// `window.__TESSARON__`. The page's own modules wrap it.
#include "gtk/gtk_impl.hpp"

namespace tessaron::shell::gtk {
namespace {

// The page-side bridge, installed once per top-level page: it returns early in subframes or when
// `__TESSARON__` already exists. `invoke` sends `{cmd, args}` as JSON text through the `tessaron`
// message handler, awaits the reply text and resolves with `value` when `ok` is set, otherwise
// rejects with it. A `Channel` passed inside args serialises through `toJSON` as
// `__CHANNEL__:<id>`, with ids counted from 1 per page load. The shell later calls `__channel` and
// `__release` by those ids. `__LABEL__` is a placeholder that `bridge_script` swaps for the
// window's label.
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

  // Every listener hears the event, whichever of them throws. The answer goes back to the
  // shell, which logs a failed delivery: how many listeners threw, or -1 when the text was not
  // JSON and nobody heard it.
  function deliverEvent(event, payload) {
    const m = listeners.get(event);
    if (!m) return 0;
    let threw = 0;
    for (const h of [...m.values()]) {
      try { h({ event, payload }); } catch (e) { threw += 1; console.error(e); }
    }
    return threw;
  }
  function deliverEventText(event, text) {
    let payload;
    try { payload = JSON.parse(text); } catch (e) { console.error(e); return -1; }
    return deliverEvent(event, payload);
  }
  function deliverChannel(id, message) {
    const c = channels.get(id);
    if (!c) return;
    try { c.onmessage(message); } catch (e) { console.error(e); }
  }
  // The shell calls this once the command that carried the channels has answered, after the
  // last of their messages, so a long session does not keep every channel it ever made.
  function releaseChannels(ids) {
    for (const id of ids) channels.delete(id);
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
      __eventText: deliverEventText,
      __channel: deliverChannel, __release: releaseChannels,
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
  // Replaces the one `__LABEL__` in the script with the label as a JSON string literal. A window
  // labelled main yields `label: "main",`, and quotes or backslashes in a label stay inside the
  // literal.
  script.replace(script.find(kMark), kMark.size(), js_literal(Json(std::string(label))));
  return script;
}

// For id 3 and message {"n":1} this yields
// `window.__TESSARON__&&window.__TESSARON__.__channel(3,{"n":1});`. The && makes it a no-op on a
// page without the bridge, and the bridge itself ignores ids it no longer holds.
std::string channel_script(std::uint64_t id, const Json& message) {
  return "window.__TESSARON__&&window.__TESSARON__.__channel(" + std::to_string(id) + "," +
         js_literal(message) + ");";
}

// The ids are copied into a vector so Json builds an array: ids 2 and 5 give
// `...__release([2,5]);`.
std::string release_channels_script(std::span<const std::uint64_t> ids) {
  return "window.__TESSARON__&&window.__TESSARON__.__release(" +
         js_literal(Json(std::vector<std::uint64_t>(ids.begin(), ids.end()))) + ");";
}

}  // namespace tessaron::shell::gtk
