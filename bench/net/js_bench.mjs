// js-libp2p's side of the connection benchmark: two js nodes in one process
// on loopback (tcp + noise + yamux). The process's first dial, the median of
// the next ones (each a new connection), and one stream's throughput.
// Usage: node --import ./polyfill.mjs js_bench.mjs [dials] [megabytes]
import { createLibp2p } from 'libp2p'
import { tcp } from '@libp2p/tcp'
import { noise } from '@chainsafe/libp2p-noise'
import { yamux } from '@chainsafe/libp2p-yamux'

const dials = Number(process.argv[2] ?? 50)
const megabytes = Number(process.argv[3] ?? 256)
const PROTO = '/orvik-bench/sink/1.0.0'

const make = (listen) => createLibp2p({
  addresses: { listen },
  transports: [tcp()],
  connectionEncrypters: [noise()],
  streamMuxers: [yamux()],
  // js accepts 5 inbound connections a second per host by default
  connectionManager: { maxConnections: 1000, inboundConnectionThreshold: 100000 }
})
const listener = await make(['/ip4/127.0.0.1/tcp/0'])
const dialer = await make([])
await listener.handle(PROTO, async (stream) => {
  let total = 0
  for await (const chunk of stream) total += chunk.byteLength
  const count = new Uint8Array(8)
  new DataView(count.buffer).setBigUint64(0, BigInt(total), true)
  stream.send(count)
  await stream.close()
}, { maxInboundStreams: 64 })
const addr = listener.getMultiaddrs()[0]

async function dialOnce () {
  const start = performance.now()
  const conn = await dialer.dial(addr, { force: true })
  return { ms: performance.now() - start, conn }
}

const first = await dialOnce()
await first.conn.close()
const warm = []
for (let i = 0; i < dials; i++) {
  const d = await dialOnce()
  warm.push(d.ms)
  await d.conn.close()
}
warm.sort((a, b) => a - b)
console.log(`JS_FIRST_DIAL_MS ${first.ms.toFixed(3)}`)
console.log(`JS_WARM_DIAL_MS ${warm[Math.floor(warm.length / 2)].toFixed(3)}`)

const { conn } = await dialOnce()
const stream = await conn.newStream(PROTO)
const chunk = new Uint8Array(256 * 1024).fill(0x5a)
const total = megabytes * 1024 * 1024
const start = performance.now()
for (let sent = 0; sent < total; sent += chunk.byteLength) {
  if (!stream.send(chunk)) await stream.onDrain()
}
await stream.close()
for await (const _ of stream) { /* the 8-byte count */ }
const seconds = (performance.now() - start) / 1000
console.log(`JS_THROUGHPUT_MBPS ${(total / seconds / 1e6).toFixed(1)}`)
await dialer.stop()
await listener.stop()
process.exit(0)
