// Interop of our secured connections with js-libp2p (tcp + noise + yamux), on
// loopback. Our side is the noise_interop_peer executable (argv[2]); it goes
// as far as the muxer negotiation. Checks, in order:
//   1. js dials us: both sides derive each other's peer id.
//   2. we dial js: the same, the other way round.
//   3. our peer signs its Noise static key with a foreign key: js refuses it.
import { spawn } from 'node:child_process'
import { createInterface } from 'node:readline'
import { createLibp2p } from 'libp2p'
import { tcp } from '@libp2p/tcp'
import { noise } from '@chainsafe/libp2p-noise'
import { yamux } from '@chainsafe/libp2p-yamux'
import { multiaddr } from '@multiformats/multiaddr'

const peerExe = process.argv[2]
let failures = 0

function check (name, ok, detail = '') {
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${name}${detail ? ': ' + detail : ''}`)
  if (!ok) failures++
}

// Starts our peer; resolves lines as they come ("KEY value") and its exit code.
function startPeer (args) {
  const child = spawn(peerExe, args, { stdio: ['ignore', 'pipe', 'inherit'] })
  const lines = {}
  const waiters = []
  createInterface({ input: child.stdout }).on('line', (line) => {
    console.log(`  peer: ${line}`)
    const space = line.indexOf(' ')
    lines[line.slice(0, space)] = line.slice(space + 1)
    for (const w of waiters.splice(0)) w()
  })
  const exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)))
  const line = async (key, ms = 15000) => {
    const deadline = Date.now() + ms
    while (!(key in lines) && !('ERROR' in lines) && Date.now() < deadline) {
      await Promise.race([new Promise((resolve) => waiters.push(resolve)), new Promise((resolve) => setTimeout(resolve, 200))])
    }
    return lines[key]
  }
  return { child, line, exited, lines }
}

function jsNode (listen) {
  return createLibp2p({
    addresses: { listen },
    transports: [tcp()],
    connectionEncrypters: [noise()],
    streamMuxers: [yamux()]
  })
}

async function jsDialsUs () {
  const peer = startPeer(['listen'])
  const addr = await peer.line('LISTEN')
  const node = await jsNode([])
  try {
    const conn = await node.dial(multiaddr(addr))
    const ourId = await peer.line('LOCAL')
    console.log(`  js: self ${node.peerId.toString()}, sees ${conn.remotePeer.toString()}`)
    check('js dialling us: js sees our peer id', conn.remotePeer.toString() === ourId, conn.remotePeer.toString())
    const remote = await peer.line('REMOTE')
    check('js dialling us: we see js peer id', remote === node.peerId.toString(), remote)
    check('js dialling us: muxer agreed', (await peer.line('MUXER')) === '/yamux/1.0.0', peer.lines.MUXER)
    await conn.close()
  } catch (err) {
    check('js dialling us', false, err.message)
  } finally {
    await node.stop()
  }
  check('js dialling us: our peer ends cleanly', (await peer.exited) === 0)
}

async function weDialJs () {
  const node = await jsNode(['/ip4/127.0.0.1/tcp/0'])
  const seen = new Promise((resolve) => node.addEventListener('connection:open', (e) => resolve(e.detail.remotePeer.toString())))
  const addr = node.getMultiaddrs()[0].toString()
  const peer = startPeer(['dial', addr])
  try {
    const ourId = await peer.line('LOCAL')
    const remote = await peer.line('REMOTE')
    console.log(`  js: self ${node.peerId.toString()}`)
    check('we dial js: we see js peer id', remote === node.peerId.toString(), remote)
    const jsSees = await Promise.race([seen, new Promise((resolve) => setTimeout(() => resolve('(no connection)'), 10000))])
    check('we dial js: js sees our peer id', jsSees === ourId, jsSees)
    check('we dial js: muxer agreed', (await peer.line('MUXER')) === '/yamux/1.0.0', peer.lines.MUXER ?? peer.lines.ERROR)
  } finally {
    await node.stop()
  }
  check('we dial js: our peer ends cleanly', (await peer.exited) === 0)
}

async function jsRefusesBadSignature () {
  const peer = startPeer(['listen', '--bad-signature'])
  const addr = await peer.line('LISTEN')
  const node = await jsNode([])
  let refused = false
  try {
    await node.dial(multiaddr(addr), { signal: AbortSignal.timeout(10000) })
  } catch (err) {
    refused = true
    console.log(`  js: dial refused: ${err.message}`)
  } finally {
    await node.stop()
  }
  check('bad signature: js refuses the connection', refused)
  check('bad signature: our peer sees the connection fail', (await peer.exited) === 1)
}

await jsDialsUs()
await weDialJs()
await jsRefusesBadSignature()
console.log(failures === 0 ? 'all interop checks passed' : `${failures} interop check(s) failed`)
process.exit(failures === 0 ? 0 : 1)
