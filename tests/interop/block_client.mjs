// Requests blocks on "/orvik/file-transfer/1.0.0" from a node at the given
// address, as a js-libp2p peer would, and prints the size of every answer.
// Usage: node --import ./polyfill.mjs block_client.mjs <multiaddr> [count]
import { createLibp2p } from 'libp2p'
import { tcp } from '@libp2p/tcp'
import { noise } from '@chainsafe/libp2p-noise'
import { yamux } from '@chainsafe/libp2p-yamux'
import { multiaddr } from '@multiformats/multiaddr'

const [address, countText = '1'] = process.argv.slice(2)
const node = await createLibp2p({
  transports: [tcp()],
  connectionEncrypters: [noise()],
  streamMuxers: [yamux()],
})
const connection = await node.dial(multiaddr(address))
for (let i = 0; i < Number(countText); i++) {
  const stream = await connection.newStream('/orvik/file-transfer/1.0.0')
  stream.send(new TextEncoder().encode(JSON.stringify({ file_hash: 'e2e', block_index: i })))
  await stream.close()
  let bytes = 0
  for await (const chunk of stream) bytes += chunk.byteLength
  console.log(`block ${i}: ${bytes} bytes`)
}
await node.stop()
