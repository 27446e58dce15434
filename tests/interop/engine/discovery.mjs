// Run inside namespace B by discovery_test.sh, which made namespaces A and B
// joined by a veth pair (A: 10.201.55.1; B: 10.201.55.2 and 10.201.55.3).
// Two js-libp2p nodes with mDNS in B: the first listens on both of B's
// addresses, the second on one. The engine, started in A, must dial every
// announced address (each js node sees that many inbound connections from the
// engine's peer id) and print one discovery line per (peer, address) pair;
// its listen lines name A's two interface addresses with one port.
// Usage: node --import ./polyfill.mjs engine/discovery.mjs <orvik_engine_node> <namespace A>
import { createLibp2p } from 'libp2p'
import { tcp } from '@libp2p/tcp'
import { noise } from '@chainsafe/libp2p-noise'
import { yamux } from '@chainsafe/libp2p-yamux'
import { mdns } from '@libp2p/mdns'
import { DISCOVERED, check, failureCount, sleep, startEngine, until } from './engine_process.mjs'

const [exe, namespaceA] = process.argv.slice(2)

async function mdnsNode (listen) {
  const node = await createLibp2p({
    addresses: { listen },
    transports: [tcp()],
    connectionEncrypters: [noise()],
    streamMuxers: [yamux()],
    peerDiscovery: [mdns({ interval: 1000 })]
  })
  node.inbound = []
  node.addEventListener('connection:open', (e) => {
    if (e.detail.direction === 'inbound') node.inbound.push(e.detail.remotePeer.toString())
  })
  return node
}

const two = await mdnsNode(['/ip4/10.201.55.2/tcp/0', '/ip4/10.201.55.3/tcp/0'])
const one = await mdnsNode(['/ip4/10.201.55.2/tcp/0'])
let engine
try {
  check('js node with two addresses announces both', two.getMultiaddrs().length === 2,
    two.getMultiaddrs().map(String).join(' '))
  engine = await startEngine(['ip', 'netns', 'exec', namespaceA, exe])

  await until(() => engine.listens().length >= 2, 3000)
  const parsed = engine.listens().map((l) => /^\/ip4\/([0-9.]+)\/tcp\/(\d+)$/.exec(l))
  const addresses = parsed.map((m) => m?.[1]).sort()
  check('listen lines: one per interface address of A', JSON.stringify(addresses) === '["10.201.55.1","127.0.0.1"]',
    engine.listens().join(' '))
  check('listen lines: one port', new Set(parsed.map((m) => m?.[2])).size === 1, engine.listens().join(' '))

  const line = (node) => `${DISCOVERED}PeerId("${node.peerId.toString()}")`
  const discoveries = () => engine.logs.filter((l) => l.startsWith(DISCOVERED))
  const count = (node) => discoveries().filter((l) => l === line(node)).length
  await until(() => count(two) >= 2 && count(one) >= 1, 10000)
  check('a discovery line per pair: two for the node with two addresses', count(two) === 2, discoveries().join(' | '))
  check('a discovery line per pair: one for the node with one address', count(one) === 1)
  check('no discovery line names anyone else', discoveries().length === count(two) + count(one))
  const lines = discoveries()
  const firstOfTwo = lines.indexOf(line(two))
  check("one batch's lines come together", firstOfTwo >= 0 && lines[firstOfTwo + 1] === line(two), lines.join(' | '))

  await until(() => two.inbound.length >= 2 && one.inbound.length >= 1, 8000)
  await sleep(300)
  check('the engine dialled each address of the first node', two.inbound.length === 2 &&
    two.inbound.every((p) => p === engine.peerId), two.inbound.join(' '))
  check('the engine dialled the second node once', one.inbound.length === 1 && one.inbound[0] === engine.peerId,
    one.inbound.join(' '))
} catch (error) {
  check('discovery', false, error.stack)
} finally {
  engine?.stop()
  await Promise.all([two.stop(), one.stop()].map((p) => p.catch(() => {})))
}
process.exit(failureCount() === 0 ? 0 : 1)
