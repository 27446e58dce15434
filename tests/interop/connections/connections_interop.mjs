// Interop of our whole connection stack (TCP, multistream, Noise, Yamux, the
// swarm) with js-libp2p 3 on loopback. Our side is the connections_peer
// executable (argv[2]) running the echo test behaviour. Checks, in order:
//   1. js dials us: both agree on the peer ids; a stream each way carries
//      bytes both ways, each side half-closing after its request/answer.
//   2. we dial js: the same, the other way round.
//   3. a js peer offering only another security protocol, then one offering
//      only another muxer, is refused; our listener then still serves js.
//   4. our dial to a closed port fails at once.
import { spawn } from 'node:child_process'
import { createServer } from 'node:net'
import { createInterface } from 'node:readline'
import { createLibp2p } from 'libp2p'
import { tcp } from '@libp2p/tcp'
import { noise } from '@chainsafe/libp2p-noise'
import { yamux } from '@chainsafe/libp2p-yamux'
import { multiaddr } from '@multiformats/multiaddr'

const peerExe = process.argv[2]
const ECHO = '/orvik-test/echo/1.0.0'
let failures = 0

function check (name, ok, detail = '') {
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${name}${detail ? ': ' + detail : ''}`)
  if (!ok) failures++
}

// Starts our peer; `line(key)` waits for the n-th line with that key.
function startPeer (args) {
  const started = Date.now()
  const child = spawn(peerExe, args, { stdio: ['ignore', 'pipe', 'inherit'] })
  const lines = {}
  const times = {}
  const waiters = []
  createInterface({ input: child.stdout }).on('line', (text) => {
    console.log(`  peer: ${text}`)
    const space = text.indexOf(' ')
    const key = space < 0 ? text : text.slice(0, space)
    ;(lines[key] ??= []).push(space < 0 ? '' : text.slice(space + 1))
    ;(times[key] ??= []).push(Date.now() - started)
    for (const w of waiters.splice(0)) w()
  })
  const exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)))
  const line = async (key, n = 1, ms = 15000) => {
    const deadline = Date.now() + ms
    while ((lines[key]?.length ?? 0) < n && Date.now() < deadline) {
      await Promise.race([new Promise((resolve) => waiters.push(resolve)), new Promise((resolve) => setTimeout(resolve, 100))])
    }
    return lines[key]?.[n - 1]
  }
  const stop = async () => { child.kill('SIGTERM'); return exited }
  return { line, stop, lines, times }
}

const encoder = new TextEncoder()
const decoder = new TextDecoder()

async function readAll (stream) {
  let text = ''
  for await (const chunk of stream) text += decoder.decode(chunk.subarray(), { stream: true })
  return text
}

async function send (stream, text) {
  if (!stream.send(encoder.encode(text))) await stream.onDrain()
}

// Request on a new stream: send, half-close, read the whole answer.
async function ask (connection, text) {
  const stream = await connection.newStream(ECHO)
  await send(stream, text)
  await stream.close()
  return readAll(stream)
}

async function jsNode (listen, overrides = {}) {
  const node = await createLibp2p({
    addresses: { listen },
    transports: [tcp()],
    connectionEncrypters: [noise()],
    streamMuxers: [yamux()],
    ...overrides
  })
  // Our echo, js flavour: answer after the requester's half-close.
  await node.handle(ECHO, async (stream) => {
    const request = await readAll(stream)
    await send(stream, 'js-echo:' + request)
    await stream.close()
  })
  return node
}

const withTimeout = (promise, ms, what) =>
  Promise.race([promise, new Promise((resolve, reject) => setTimeout(() => reject(new Error(`${what}: timed out`)), ms))])

async function jsDialsUs () {
  const peer = startPeer(['listen', '--greeting', 'from-us'])
  const ourId = await peer.line('LOCAL')
  const addr = await peer.line('LISTEN')
  const node = await jsNode([])
  try {
    const conn = await node.dial(multiaddr(`${addr}/p2p/${ourId}`))
    check('js dials us: js sees our peer id', conn.remotePeer.toString() === ourId, conn.remotePeer.toString())
    check('js dials us: we see js peer id', (await peer.line('ESTABLISHED')) === `${node.peerId} listener`,
      peer.lines.ESTABLISHED?.[0])
    const answer = await withTimeout(ask(conn, 'from-js'), 10000, 'js stream')
    check('js dials us: js stream answered by us', answer === 'echo:from-js', answer)
    check('js dials us: our stream answered by js', (await peer.line('ECHO')) === 'js-echo:from-us', peer.lines.ECHO?.[0])
    // Beyond the 256 KiB window both ways: js sends frames as large as the
    // window, we answer in 16 KiB frames, both grant windows back.
    const big = Array.from({ length: 3 << 18 }, (_, i) => String.fromCharCode(97 + (i * 7) % 26)).join('')
    const bigAnswer = await withTimeout(ask(conn, big), 20000, 'large stream')
    check('js dials us: 768 KiB each way intact', bigAnswer === 'echo:' + big, `${bigAnswer.length} bytes`)
  } catch (err) {
    check('js dials us', false, err.message)
  } finally {
    await node.stop()
  }
  check('js dials us: our peer sees the close', (await peer.line('CLOSED')) === node.peerId.toString())
  check('js dials us: our peer ends cleanly', (await peer.stop()) === 0)
}

async function weDialJs () {
  const node = await jsNode(['/ip4/127.0.0.1/tcp/0'])
  const addr = node.getMultiaddrs()[0].toString()
  const peer = startPeer(['dial', addr, '--greeting', 'from-us-too'])
  try {
    const ourId = await peer.line('LOCAL')
    check('we dial js: we see js peer id', (await peer.line('ESTABLISHED')) === `${node.peerId} dialer`,
      peer.lines.ESTABLISHED?.[0] ?? peer.lines.OUTGOING_ERROR?.[0])
    check('we dial js: our stream answered by js', (await peer.line('ECHO')) === 'js-echo:from-us-too', peer.lines.ECHO?.[0])
    const conn = node.getConnections().find((c) => c.remotePeer.toString() === ourId)
    check('we dial js: js sees our peer id', conn !== undefined)
    if (conn) {
      const answer = await withTimeout(ask(conn, 'from-js-too'), 10000, 'js stream')
      check('we dial js: js stream answered by us', answer === 'echo:from-js-too', answer)
    }
  } catch (err) {
    check('we dial js', false, err.message)
  } finally {
    await node.stop()
  }
  check('we dial js: our peer ends cleanly', (await peer.stop()) === 0)
}

// Stand-ins that only announce a protocol we do not speak; they fail if ever
// used, which they must not be: the negotiation refuses them first.
const otherEncrypter = () => ({
  protocol: '/tls/1.0.0',
  secureInbound: async () => { throw new Error('not used') },
  secureOutbound: async () => { throw new Error('not used') }
})
const otherMuxer = () => ({
  protocol: '/mplex/6.7.0',
  createStreamMuxer: () => { throw new Error('not used') }
})

async function othersAreRefused () {
  const peer = startPeer(['listen'])
  const ourId = await peer.line('LOCAL')
  const addr = multiaddr(`${await peer.line('LISTEN')}/p2p/${ourId}`)
  const cases = [
    ['only another security protocol', { connectionEncrypters: [otherEncrypter] }],
    ['only another muxer', { streamMuxers: [otherMuxer] }]
  ]
  let n = 0
  for (const [name, overrides] of cases) {
    const node = await jsNode([], overrides)
    let refused = false
    try {
      await node.dial(addr, { signal: AbortSignal.timeout(10000) })
    } catch (err) {
      refused = true
      console.log(`  js: ${name}: ${err.message}`)
    } finally {
      await node.stop()
    }
    check(`${name}: refused`, refused)
    check(`${name}: reported as an incoming connection error`, (await peer.line('INCOMING_ERROR', ++n)) !== undefined)
  }
  const node = await jsNode([])
  try {
    const conn = await node.dial(addr)
    const answer = await withTimeout(ask(conn, 'still there?'), 10000, 'js stream')
    check('listener goes on serving after refusals', answer === 'echo:still there?', answer)
  } catch (err) {
    check('listener goes on serving after refusals', false, err.message)
  } finally {
    await node.stop()
  }
  check('refusals: no connection was established before the good one', peer.lines.ESTABLISHED?.length === 1)
  await peer.stop()
}

async function closedPortFailsAtOnce () {
  const server = createServer()
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
  const port = server.address().port
  await new Promise((resolve) => server.close(resolve))
  const peer = startPeer(['dial', `/ip4/127.0.0.1/tcp/${port}`])
  const error = await peer.line('OUTGOING_ERROR', 1, 5000)
  const elapsed = peer.times.OUTGOING_ERROR?.[0] ?? Infinity
  check('closed port: the dial fails', error !== undefined, error)
  check('closed port: at once (under 1 s from process start)', elapsed < 1000, `${elapsed} ms`)
  await peer.stop()
}

await jsDialsUs()
await weDialJs()
await othersAreRefused()
await closedPortFailsAtOnce()
console.log(failures === 0 ? 'all connection interop checks passed' : `${failures} interop check(s) failed`)
process.exit(failures === 0 ? 0 : 1)
