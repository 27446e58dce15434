// argv[3] js-libp2p nodes in one process, each connected to argv[2] and then
// idle. Prints "connected <n>" once all are up, then waits to be killed.
import { createLibp2p } from 'libp2p'
import { tcp } from '@libp2p/tcp'
import { noise } from '@chainsafe/libp2p-noise'
import { yamux } from '@chainsafe/libp2p-yamux'
import { multiaddr } from '@multiformats/multiaddr'

const target = multiaddr(process.argv[2])
const n = Number(process.argv[3] ?? 50)
const nodes = []
for (let i = 0; i < n; i++) {
  const node = await createLibp2p({ transports: [tcp()], connectionEncrypters: [noise()], streamMuxers: [yamux()] })
  await node.dial(target)
  nodes.push(node)
}
console.log(`connected ${nodes.length}`)
setInterval(() => {}, 1 << 30)
