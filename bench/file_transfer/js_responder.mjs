// A js-libp2p block protocol responder, the baseline of the benchmark: answers
// every request on "/orvik/file-transfer/1.0.0" with the engine's block (the
// 131,082-byte text of 65,536 zeros) after reading the request to its end.
// Prints "listen <multiaddr>" and "peers <n>" as connections come and go.
import { createLibp2p } from 'libp2p'
import { tcp } from '@libp2p/tcp'
import { noise } from '@chainsafe/libp2p-noise'
import { yamux } from '@chainsafe/libp2p-yamux'

const answer = new TextEncoder().encode('{"data":[' + new Array(65536).fill('0').join(',') + ']}')
const node = await createLibp2p({
  addresses: { listen: ['/ip4/127.0.0.1/tcp/0'] },
  transports: [tcp()],
  connectionEncrypters: [noise()],
  streamMuxers: [yamux()],
  connectionManager: { maxConnections: 1000, inboundConnectionThreshold: 1000, maxIncomingPendingConnections: 1000 }
})
await node.handle('/orvik/file-transfer/1.0.0', async (stream) => {
  const parts = []
  for await (const chunk of stream) parts.push(chunk.subarray())
  JSON.parse(Buffer.concat(parts).toString())
  if (!stream.send(answer)) await stream.onDrain()
  await stream.close()
}, { maxInboundStreams: 1000 })
const report = () => console.log(`peers ${node.getConnections().length}`)
node.addEventListener('connection:open', report)
node.addEventListener('connection:close', report)
for (const ma of node.getMultiaddrs()) console.log(`listen ${ma.toString()}`)
