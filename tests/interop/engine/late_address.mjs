// Run inside namespace B by late_address_test.sh, which made namespaces A and
// B joined by a veth pair (interface IFNAME; B: 10.202.66.2, A: no IPv4
// address yet). The engine starts in A with loopback only; then A's end gets
// 10.202.66.1. The engine must log one listen line for it, with the port it
// already listens on, and its mDNS answers must carry it, so that a js-libp2p
// node with mDNS in B discovers the engine there and dials it (and gets a
// block over that connection). When the address is swapped for 10.202.66.7,
// the engine logs a line for the new one and none for the one that went, and
// its answers carry the new address and no longer the old.
// Usage: node --import ./polyfill.mjs engine/late_address.mjs <orvik_engine_node> <namespace A> <ifname>
import { execFileSync } from 'node:child_process'
import { createLibp2p } from 'libp2p'
import { tcp } from '@libp2p/tcp'
import { noise } from '@chainsafe/libp2p-noise'
import { yamux } from '@chainsafe/libp2p-yamux'
import { mdns } from '@libp2p/mdns'
import { multiaddr } from '@multiformats/multiaddr'
import { BLOCK_TEXT, check, failureCount, requestBlock, sleep, startEngine, until } from './engine_process.mjs'

const [exe, namespaceA, ifname] = process.argv.slice(2)

const ipA = (...args) => execFileSync('ip', ['-n', namespaceA, ...args], { stdio: 'inherit' })
// A's end gets `cidr`; the multicast route goes with the last address, so it
// is put back.
const addAddress = (cidr) => {
  ipA('addr', 'add', cidr, 'dev', ifname)
  ipA('route', 'replace', '224.0.0.0/4', 'dev', ifname)
}

// The js node keeps every mDNS answer it gets from the engine: the addresses
// of each, as texts.
const node = await createLibp2p({
  addresses: { listen: ['/ip4/10.202.66.2/tcp/0'] },
  transports: [tcp()],
  connectionEncrypters: [noise()],
  streamMuxers: [yamux()],
  services: { mdns: mdns({ interval: 1000 }) }
})
const answers = []
let engine
node.services.mdns.addEventListener('peer', (e) => {
  if (engine !== undefined && e.detail.id.toString() === engine.peerId) answers.push(e.detail.multiaddrs.map(String))
})
const carrying = (address) => answers.filter((a) => a.includes(address))

try {
  engine = await startEngine(['ip', 'netns', 'exec', namespaceA, exe])
  await sleep(500)
  const port = /^\/ip4\/127\.0\.0\.1\/tcp\/(\d+)$/.exec(engine.listens()[0])?.[1]
  check('at start: one listen line, for loopback', port !== undefined && engine.listens().length === 1,
    engine.listens().join(' '))

  addAddress('10.202.66.1/24')
  const first = `/ip4/10.202.66.1/tcp/${port}`
  await until(() => engine.listens().includes(first), 5000)
  check('the address that came up gets its listen line, with the same port', engine.listens().includes(first),
    engine.listens().join(' '))

  await until(() => carrying(first).length > 0, 10000)
  check("the engine's mDNS answers carry the new address", carrying(first).length > 0,
    JSON.stringify(answers.slice(-3)))

  const conn = await node.dial(multiaddr(`${first}/p2p/${engine.peerId}`), { force: true })
  check('the js node dials the engine at the new address', conn.remoteAddr.toString() === `${first}/p2p/${engine.peerId}` &&
    conn.direction === 'outbound', `${conn.remoteAddr} ${conn.direction}`)
  const answer = await requestBlock(conn, '{"file_hash":"late","block_index":0}')
  check('and gets a block over that connection', answer === BLOCK_TEXT, `${answer.length} bytes`)

  ipA('addr', 'del', '10.202.66.1/24', 'dev', ifname)
  addAddress('10.202.66.7/24')
  const second = `/ip4/10.202.66.7/tcp/${port}`
  await until(() => engine.listens().includes(second), 5000)
  await until(() => carrying(second).length > 0, 10000)
  await sleep(500)
  check('the swapped-in address gets its line; the one that went gets none',
    JSON.stringify(engine.listens()) === JSON.stringify([`/ip4/127.0.0.1/tcp/${port}`, first, second]),
    engine.listens().join(' '))
  check("the engine's answers carry the swapped-in address and not the one that went",
    carrying(second).length > 0 && carrying(second).every((a) => !a.includes(first)),
    JSON.stringify(answers.slice(-3)))
} catch (error) {
  check('late address', false, error.stack)
} finally {
  engine?.stop()
  await node.stop().catch(() => {})
}
process.exit(failureCount() === 0 ? 0 : 1)
