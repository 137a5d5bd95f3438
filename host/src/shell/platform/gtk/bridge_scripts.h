#pragma once

// The two user scripts of the bridge. The page's world gets only the bridge object; the
// script-message handler lives in an isolated world that the page cannot reach, behind a
// relay that forwards the page's requests as DOM events (JSON text, the one thing both worlds
// can read). Both run at document start in the top frame of the application's own pages only.

namespace larkspire::shell::gtk {

inline constexpr const char* kBridgeWorld = "larkspire-bridge";
inline constexpr const char* kBridgeHandler = "larkspireBridge";

// Page world: window.__LARKSPIRE_BRIDGE__.invoke(command, args) -> Promise. A result
// resolves it; a failure rejects it with the failure's JSON value itself.
inline constexpr const char* kPageScript = R"js((() => {
  'use strict';
  if (window.__LARKSPIRE_BRIDGE__) return;
  const pending = new Map();
  let next = 0;
  document.addEventListener('larkspire-bridge:reply', (event) => {
    let reply;
    try {
      reply = JSON.parse(event.detail);
    } catch {
      return;
    }
    const call = pending.get(reply.id);
    if (!call) return;
    pending.delete(reply.id);
    if (reply.ok) call.resolve(reply.value);
    else call.reject(reply.value);
  });
  const invoke = (command, args) =>
    new Promise((resolve, reject) => {
      const id = ++next;
      let request;
      try {
        request = JSON.stringify({ id, command: String(command), args: args === undefined ? {} : args });
      } catch (error) {
        reject(String(error));
        return;
      }
      pending.set(id, { resolve, reject });
      document.dispatchEvent(new CustomEvent('larkspire-bridge:request', { detail: request }));
    });
  Object.defineProperty(window, '__LARKSPIRE_BRIDGE__', {
    value: Object.freeze({ invoke }),
    enumerable: false,
    configurable: false,
    writable: false,
  });
})();
)js";

// Isolated world: forwards each request to the host and hands its answer back. The host
// always answers with a reply envelope; a transport failure becomes one here.
inline constexpr const char* kRelayScript = R"js((() => {
  'use strict';
  const handler = window.webkit.messageHandlers.larkspireBridge;
  const answer = (detail) =>
    document.dispatchEvent(new CustomEvent('larkspire-bridge:reply', { detail }));
  document.addEventListener('larkspire-bridge:request', (event) => {
    if (typeof event.detail !== 'string') return;
    let id;
    try {
      id = JSON.parse(event.detail).id;
    } catch {
      return;
    }
    handler.postMessage(event.detail).then(answer, (error) =>
      answer(JSON.stringify({ id, ok: false, value: String((error && error.message) || error) })),
    );
  });
})();
)js";

}  // namespace larkspire::shell::gtk
