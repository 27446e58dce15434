// A js-libp2p block protocol client: one connection to argv[2], one warm-up
// exchange, then argv[3] exchanges one after the other (request written,
// half-closed, the whole response read and its length checked). Prints
// "exchanges <n> seconds <s> per_second <rate> cpu_ms_per_exchange <ms>" (the
// CPU time of this process, every thread, over the timed exchanges).
import { createLibp2p } from 'libp2p'
import { tcp } from '@libp2p/tcp'
import { noise } from '@chainsafe/libp2p-noise'
import { yamux } from '@chainsafe/libp2p-yamux'
import { multiaddr } from '@multiformats/multiaddr'

const count = Number(process.argv[3] ?? 1000)
const request = new TextEncoder().encode('{"file_hash":"bench","block_index":1}')
const node = await createLibp2p({ transports: [tcp()], connectionEncrypters: [noise()], streamMuxers: [yamux()] })
const conn = await node.dial(multiaddr(process.argv[2]))

async function exchange () {
  const stream = await conn.newStream('/orvik/file-transfer/1.0.0')
  if (!stream.send(request)) await stream.onDrain()
  await stream.close()
  let length = 0
  for await (const chunk of stream) length += chunk.byteLength
  if (length !== 131082) throw new Error(`response of ${length} bytes`)
}

await exchange()
const start = process.hrtime.bigint()
const cpuStart = process.cpuUsage()
for (let i = 0; i < count; i++) await exchange()
const seconds = Number(process.hrtime.bigint() - start) / 1e9
const cpu = process.cpuUsage(cpuStart)
const cpuMs = (cpu.user + cpu.system) / 1000 / count
console.log(`exchanges ${count} seconds ${seconds.toFixed(3)} per_second ${(count / seconds).toFixed(1)} cpu_ms_per_exchange ${cpuMs.toFixed(3)}`)
await node.stop()
process.exit(0)
