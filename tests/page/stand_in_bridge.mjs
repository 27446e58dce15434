// A recording stand-in for the shell's bridge object, injected into the page
// before any of its scripts run (context.addInitScript). It records every
// invoke and listen call, leaves each invoke pending until the test settles it
// (or answers some commands by itself), and fires events at the handlers the
// page registered, the way the shell does: an event with no handler is lost.
//
// Runs inside the browser: keep it free of closures over Node values.
export function installStandIn(options) {
  const record = { calls: [], listens: [], lookups: [], dcl: null };
  // Init scripts run before the page's own, so this listener fires first.
  document.addEventListener('DOMContentLoaded', () => { record.dcl = performance.now(); });

  // Answers that the stand-in gives by itself, per command:
  // { ok: value } resolves, { err: value } rejects, absent leaves it pending.
  const autoAnswer = Object.assign({}, options.autoAnswer || {});

  function makeBridge(shape, tag) {
    const invoke = function (cmd, args) {
      const call = {
        tag,
        cmd,
        argCount: arguments.length,
        args: args === undefined ? null : JSON.parse(JSON.stringify(args)),
        at: performance.now(),
        settled: false,
      };
      const promise = new Promise((resolve, reject) => {
        call.resolve = (v) => { call.settled = true; resolve(v); };
        call.reject = (e) => { call.settled = true; reject(e); };
      });
      record.calls.push(call);
      const answer = autoAnswer[cmd];
      if (answer && 'ok' in answer) call.resolve(answer.ok);
      else if (answer && 'err' in answer) call.reject(answer.err);
      return promise;
    };
    const listen = function (name, handler) {
      record.listens.push({ tag, name, handler, at: performance.now() });
      return Promise.resolve(() => {});
    };
    switch (shape) {
      case 'core': return { core: { invoke }, event: { listen } };
      case 'flat': return { invoke, event: { listen } };
      case 'core-without-invoke': return { core: {}, invoke, event: { listen } };
      case 'no-listen': return { core: { invoke } };
      case 'no-invoke': return { core: {}, event: { listen } };
      default: throw new Error('unknown bridge shape ' + shape);
    }
  }

  // The bridge sits behind a getter so that a test can see when the page
  // looked for it, present or not.
  let current;
  Object.defineProperty(window, '__ORVIK__', {
    get() { record.lookups.push(performance.now()); return current; },
    configurable: true,
  });

  window.__stand = {
    install(shape, tag) { current = makeBridge(shape, tag); },
    remove() { current = undefined; },
    lookups() { return record.lookups.slice(); },
    setAutoAnswer(cmd, answer) {
      if (answer) autoAnswer[cmd] = answer; else delete autoAnswer[cmd];
    },
    calls(cmd) {
      return record.calls
        .filter((c) => cmd === undefined || c.cmd === cmd)
        .map(({ tag, cmd, argCount, args, at, settled }) => ({ tag, cmd, argCount, args, at, settled }));
    },
    // Settles the index-th call of cmd (negative counts from the end).
    settle(cmd, index, how, value) {
      const list = record.calls.filter((c) => c.cmd === cmd);
      const call = list[index < 0 ? list.length + index : index];
      if (!call) throw new Error('no call ' + index + ' of ' + cmd);
      if (how === 'resolve') call.resolve(value); else call.reject(value);
    },
    listens() {
      return record.listens.map(({ tag, name, at }) => ({ tag, name, at }));
    },
    dcl() { return record.dcl; },
    fire(name, payload) {
      for (const l of record.listens) {
        if (l.name === name) l.handler({ event: name, id: 0, payload });
      }
    },
  };

  if (options.shape) window.__stand.install(options.shape, 'first');
  if (options.fireEarly) {
    // An event sent by the back end before the page could have listened.
    document.addEventListener('DOMContentLoaded', () => {
      setTimeout(() => window.__stand.fire(options.fireEarly.name, options.fireEarly.payload), options.fireEarly.after);
    });
  }
}
