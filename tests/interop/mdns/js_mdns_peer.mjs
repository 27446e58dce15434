// A js-libp2p node with mDNS discovery for the namespace tests. Listens on TCP
// on all IPv4 interfaces and prints "self <peer id>", its listen addresses as
// "listen <multiaddr>", and "discovered <peer id> <multiaddr>" for every
// address of every peer it discovers. Ends after SECONDS (argv[2], default 10)
// or, when argv[3] names a peer id, as soon as that peer is discovered.
import { createLibp2p } from 'libp2p'
import { tcp } from '@libp2p/tcp'
import { noise } from '@chainsafe/libp2p-noise'
import { yamux } from '@chainsafe/libp2p-yamux'
import { mdns } from '@libp2p/mdns'

const seconds = Number(process.argv[2] ?? 10)
const until = process.argv[3]

const node = await createLibp2p({
  addresses: { listen: ['/ip4/0.0.0.0/tcp/0'] },
  transports: [tcp()],
  connectionEncrypters: [noise()],
  streamMuxers: [yamux()],
  peerDiscovery: [mdns({ interval: 10000 })]
})
console.log(`self ${node.peerId.toString()}`)
for (const ma of node.getMultiaddrs()) console.log(`listen ${ma.toString()}`)

let finished = false
const finish = async (code) => {
  if (finished) return
  finished = true
  await node.stop()
  process.exit(code)
}
node.addEventListener('peer:discovery', (evt) => {
  const id = evt.detail.id.toString()
  for (const ma of evt.detail.multiaddrs) console.log(`discovered ${id} ${ma.toString()}`)
  if (until !== undefined && id === until) finish(0)
})
setTimeout(() => finish(0), seconds * 1000)
