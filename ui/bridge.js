(function () {
  "use strict";
  if (window.__ORVIK__) return;
  var channel = window.webkit && window.webkit.messageHandlers &&
      window.webkit.messageHandlers.orvik;
  if (!channel) return;
  var post = channel.postMessage.bind(channel);
  var handlers = new Map();
  var nextHandlerId = 1;

  function encode(cmd, args) {
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
      var bytes = args instanceof ArrayBuffer ? new Uint8Array(args)
          : new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
      return JSON.stringify({ cmd: String(cmd), bytes: Array.from(bytes) });
    }
    return JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
  }

  function invoke(cmd, args) {
    var message;
    try {
      message = encode(cmd, args);
    } catch (e) {
      return Promise.reject(String(e));
    }
    return post(message).then(function (reply) {
      var answer = JSON.parse(reply);
      if (answer.ok) return answer.value;
      throw answer.error;
    });
  }

  function listen(event, handler) {
    var id = nextHandlerId++;
    handlers.set(id, { event: String(event), handler: handler });
    return invoke("plugin:event|listen", { event: event, handler: id }).then(function () {
      return function unlisten() {
        handlers.delete(id);
        return invoke("plugin:event|unlisten", { event: event, eventId: id });
      };
    }, function (error) {
      handlers.delete(id);
      throw error;
    });
  }

  function emit(event, payload) {
    return invoke("plugin:event|emit", { event: event, payload: payload });
  }

  // Called by the shell with the ids of the listeners it accepted.
  function dispatch(ids, event, payload) {
    ids.forEach(function (id) {
      var entry = handlers.get(id);
      if (!entry || entry.event !== event) return;
      try {
        entry.handler({ event: event, id: id, payload: payload });
      } catch (e) {
        console.error(e);
      }
    });
  }

  var bridge = {
    core: Object.freeze({ invoke: invoke }),
    event: Object.freeze({ listen: listen, emit: emit }),
    invoke: invoke
  };
  Object.defineProperty(bridge, "__dispatch", { value: dispatch });
  Object.defineProperty(window, "__ORVIK__", {
    value: Object.freeze(bridge), writable: false, configurable: false, enumerable: false
  });
})();
