// Node.js 20 lacks Promise.withResolvers, which every js-libp2p line uses; load
// this first: node --import ./polyfill.mjs peer.mjs
if (typeof Promise.withResolvers !== 'function') {
  Promise.withResolvers = function () { let resolve, reject; const promise = new Promise((a, b) => { resolve = a; reject = b }); return { promise, resolve, reject } }
}
