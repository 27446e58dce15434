// Hostile connections against the windowless engine, while a well-behaved js
// peer keeps asking for blocks on a connection of its own:
//   1. handshakes that stall on raw sockets (nothing sent, half the
//      multistream header, silent after "/noise" was agreed, silent after the
//      first Noise message, one byte every 400 ms; and, from
//      orvik_hostile_yamux_peer, silent after the whole Noise handshake or
//      after the muxer negotiation's header): each is closed by the engine at
//      its 10 s set-up time-out (not before 9 s, by 15 s), and its socket is
//      released;
//   2. requests at the 1 MiB limit, made while those handshakes hang: a
//      request that fills the limit exactly is answered, also when one more
//      byte follows that is never read; a JSON text one byte longer than the
//      limit is cut, fails to parse and gets no answer, half-closed or not;
//   3. 1,000 connections opened and dropped: 500 raw TCP (closed, reset, or
//      dropped inside the handshake) and 500 js-libp2p connections (closed or
//      aborted, every fifth after a block request).
// Open files are counted in /proc/<pid>/fd before and after each part, peak
// resident memory read from VmHWM.
// Usage: node --import ./polyfill.mjs engine/hostile_connections.mjs <orvik_engine_node> <orvik_hostile_yamux_peer>
import { connect } from 'node:net'
import { randomBytes } from 'node:crypto'
import {
  BLOCK_TEXT, check, engineTarget, failureCount, freshDialer, jsNode, keepRequesting, openBlockStream, readAll,
  requestBlock, runHostilePeer, sleep, startEngine, stopNodes, withTimeout
} from './engine_process.mjs'

const [engineExe, peerExe] = process.argv.slice(2)
const engine = await startEngine([engineExe])
const { port, target } = engineTarget(engine)
const nodes = []
const freshConnection = freshDialer(target, nodes)

// multistream-select messages: <varint length><text>\n (all short here).
const message = (text) => Buffer.concat([Buffer.from([text.length + 1]), Buffer.from(text + '\n')])
const NOISE_PROPOSAL = Buffer.concat([message('/multistream/1.0.0'), message('/noise')])
// Noise XX message 1: the initiator's ephemeral key, framed by its 2-byte length.
const noiseFirstMessage = () => Buffer.concat([Buffer.from([0, 32]), randomBytes(32)])

// A raw connection that says `script` and then waits; resolves when the
// engine ends it: { closedMs, received (bytes) }. closedMs counts from before
// the connect, so it is never less than the engine's own time-out.
function stalledHandshake (script) {
  return new Promise((resolve) => {
    const received = []
    const startedAt = Date.now()
    let done = false
    let trickle
    const socket = connect(port, '127.0.0.1', () => script(socket, (t) => { trickle = t }))
    const finish = () => {
      if (done) return
      done = true
      clearInterval(trickle)
      socket.destroy()
      resolve({ closedMs: Date.now() - startedAt, received: Buffer.concat(received) })
    }
    socket.on('data', (chunk) => received.push(chunk))
    socket.on('end', finish)
    socket.on('error', finish)
    socket.on('close', finish)
    setTimeout(finish, 20000)  // a bound for the test itself: 20 s shows as a failure
  })
}

// Before the dialer's header is whole, the engine may have sent its own.
const nothingOrHeader = (r) => r.length === 0 || r.equals(message('/multistream/1.0.0'))
const STALLS = [
  // name, what the socket sends, what it must have heard before the close
  ['nothing sent', () => {}, (r) => nothingOrHeader(r)],
  ['half the multistream header', (s) => s.write(NOISE_PROPOSAL.subarray(0, 10)), (r) => nothingOrHeader(r)],
  ['silent after "/noise" was agreed', (s) => s.write(NOISE_PROPOSAL), (r) => r.equals(NOISE_PROPOSAL)],
  ['silent after the first Noise message', (s) => s.write(Buffer.concat([NOISE_PROPOSAL, noiseFirstMessage()])),
    // the agreement, then Noise message 2: <len> e (32) + encrypted s (48) + payload + tag (16)
    (r) => r.subarray(0, NOISE_PROPOSAL.length).equals(NOISE_PROPOSAL) && r.length - NOISE_PROPOSAL.length >= 2 + 32 + 48 + 16],
  ['one handshake byte every 400 ms', (s, setTrickle) => {
    const bytes = Buffer.concat([NOISE_PROPOSAL, noiseFirstMessage()])
    let at = 0
    setTrickle(setInterval(() => { if (at < bytes.length && !s.destroyed) s.write(bytes.subarray(at, ++at)) }, 400))
  }, (r) => nothingOrHeader(r)]  // "/noise" is whole only after 11.2 s
]
const EACH_STALL = 6

// Set-up stalled after the Noise handshake, by our own Noise over a raw socket.
const stalledAfterNoise = (after) => runHostilePeer(peerExe, port, ['stall', after])
const SECURED_STALLS = [
  ['silent after the Noise handshake', 'noise'],
  ['only the muxer negotiation\'s header after the Noise handshake', 'header']
]

const LIMIT = 1048576
const REQUEST = '{"file_hash":"limit","block_index":0}'
const LIMIT_CASES = [
  // name, body, half-close, answered
  ['a request padded with spaces to exactly 1 MiB, half-closed: answered',
    REQUEST + ' '.repeat(LIMIT - REQUEST.length), true, true],
  ['a request of exactly 1 MiB and 1 byte more, never half-closed: answered (the extra byte is never read)',
    REQUEST + ' '.repeat(LIMIT - REQUEST.length) + 'x', false, true],
  ['a JSON text of 1 MiB + 1 byte (its closing brace cut off), half-closed: no answer',
    REQUEST.slice(0, -1) + ' '.repeat(LIMIT - REQUEST.length + 1) + '}', true, false],
  ['a JSON text of 1 MiB + 1 byte, never half-closed: no answer',
    REQUEST.slice(0, -1) + ' '.repeat(LIMIT - REQUEST.length + 1) + '}', false, false]
]

async function limitCases () {
  const conn = await freshConnection()
  for (const [name, body, halfClose, answered] of LIMIT_CASES) {
    const stream = await openBlockStream(conn)
    const reading = readAll(stream)
    const bytes = Buffer.from(body, 'utf8')
    stream.send(bytes)  // queued whole; the engine's window lets it through as it reads
    if (halfClose) stream.close().catch(() => {})
    // Well inside the exchange's own 10 s time-out: the limit, not the clock, ends it.
    const result = await withTimeout(reading, 5000, name).catch((e) => ({ bytes: Buffer.alloc(0), hung: e.message }))
    stream.abort?.(new Error('done'))
    const text = result.bytes.toString('utf8')
    check(`${name}`, !result.hung && (answered ? text === BLOCK_TEXT : result.bytes.length === 0),
      `${bytes.length} bytes sent; ${result.hung ?? `${result.bytes.length} bytes back`}`)
  }
  conn.abort(new Error('done'))
}

// Raw connections dropped in different ways, `parallel` at a time.
async function rawChurn (count, parallel) {
  const ways = [
    (s) => s.end(),  // FIN
    (s) => s.resetAndDestroy(),  // RST
    (s) => { s.write(NOISE_PROPOSAL); s.destroy() },
    (s) => { s.write(Buffer.concat([NOISE_PROPOSAL, noiseFirstMessage()])); s.once('data', () => s.resetAndDestroy()) }
  ]
  let next = 0
  let completed = 0
  const worker = async () => {
    while (next < count) {
      const way = ways[next++ % ways.length]
      await new Promise((resolve) => {
        const socket = connect(port, '127.0.0.1', () => { completed++; way(socket) })
        socket.on('close', resolve)
        socket.on('error', () => {})
        setTimeout(() => { socket.destroy(); resolve() }, 5000)
      })
    }
  }
  await Promise.all(Array.from({ length: parallel }, worker))
  return completed
}

// js-libp2p connections: `peers` nodes, `each` connections one after another.
async function jsChurn (peers, each) {
  const counts = { dialled: 0, requested: 0, answered: 0, errors: [] }
  await Promise.all(Array.from({ length: peers }, async (_, p) => {
    const node = await jsNode()
    nodes.push(node)
    for (let i = 0; i < each; i++) {
      try {
        const conn = await withTimeout(node.dial(target), 5000, 'dial')
        counts.dialled++
        if (i % 5 === 0) {
          counts.requested++
          const answer = await withTimeout(requestBlock(conn, `{"file_hash":"churn${p}","block_index":${i}}`), 5000, 'request')
          if (answer === BLOCK_TEXT) counts.answered++
        }
        if (i % 2 === 0) await conn.close()
        else conn.abort(new Error('dropped'))
      } catch (error) {
        if (counts.errors.length < 5) counts.errors.push(error.message)
      }
    }
    await node.stop().catch(() => {})
  }))
  return counts
}

let watch
try {
  for (let i = 0; i < 10; i++) await requestBlock(await freshConnection(), '{"file_hash":"warm","block_index":0}')
  await stopNodes(nodes)
  await engine.settled()
  await sleep(300)
  watch = await keepRequesting(target)
  await sleep(300)
  const warmFiles = engine.openFiles()  // with the watch connection
  const warmRss = engine.rssKiB()
  if (!engine.resetPeak()) console.log('  clear_refs refused: peak memory counts from the engine\'s start')

  // --- 1 and 2: stalled handshakes, and requests at the limit meanwhile ---
  const stalls = STALLS.flatMap(([name, script, heard]) =>
    Array.from({ length: EACH_STALL }, () => stalledHandshake(script).then((r) => ({ name, heard, ...r }))))
  const securedStalls = SECURED_STALLS.flatMap(([name, after]) =>
    Array.from({ length: 3 }, () => stalledAfterNoise(after).then((r) => ({ name, ...r }))))
  await sleep(500)
  const openWhileStalled = engine.openFiles()
  const started = Date.now()
  const served = await withTimeout(freshConnection().then((c) => requestBlock(c, '{"file_hash":"meanwhile","block_index":1}')),
    5000, 'request while handshakes stall').catch((e) => e.message)
  check('while handshakes stall: a new well-behaved peer is served within 5 s', served === BLOCK_TEXT,
    `${Date.now() - started} ms`)
  await limitCases()
  const stalled = await Promise.all(stalls)
  for (const [name] of STALLS) {
    const mine = stalled.filter((r) => r.name === name)
    const times = mine.map((r) => r.closedMs)
    check(`stalled handshake, ${name}: closed by the engine after 9-15 s`, times.every((t) => t >= 9000 && t <= 15000),
      `${times.join(', ')} ms`)
    check(`stalled handshake, ${name}: the engine got as far as expected`, mine.every((r) => r.heard(r.received)),
      mine.map((r) => r.received.length).join(', ') + ' bytes heard')
  }
  const secured = await Promise.all(securedStalls)
  for (const [name] of SECURED_STALLS) {
    const mine = secured.filter((r) => r.name === name)
    check(`stalled handshake, ${name}: closed by the engine after 9-15 s`,
      mine.every((r) => !r.error && r.closed && r.closed_ms >= 9000 && r.closed_ms <= 15000),
      mine.map((r) => r.error ?? `${r.closed_ms} ms`).join(', '))
  }
  await stopNodes(nodes)
  const afterStalls = await engine.openFilesDownTo(warmFiles, 5000)
  const stallPeak = engine.peakKiB()
  const stallCount = stalls.length + securedStalls.length
  console.log(`  open files: warm ${warmFiles}, with ${stallCount} stalled handshakes ${openWhileStalled}, after ${afterStalls}`)
  check('stalled handshakes: they held sockets while they hung', openWhileStalled >= warmFiles + stallCount,
    `${openWhileStalled}`)
  check('stalled handshakes: every socket released', afterStalls <= warmFiles, `${warmFiles} -> ${afterStalls}`)

  // --- 3: 1,000 connections opened and dropped ---
  const peakReset = engine.resetPeak()
  const churnStart = Date.now()
  const [raw, js] = await Promise.all([rawChurn(500, 50), jsChurn(10, 50)])
  const churnMs = Date.now() - churnStart
  console.log(`  churn: ${raw} raw and ${js.dialled} js connections in ${churnMs} ms; ${js.answered}/${js.requested} requests answered`)
  check('churn: 500 raw connections made', raw === 500, `${raw}`)
  check('churn: 500 js connections made, every request answered',
    js.dialled === 500 && js.answered === js.requested && js.requested === 100,
    `${js.dialled} dialled, ${js.answered}/${js.requested} answered ${js.errors.join(' | ')}`)
  const afterChurn = await engine.openFilesDownTo(warmFiles, 15000)
  const churnPeak = engine.peakKiB()
  console.log(`  open files after churn: ${afterChurn} (warm ${warmFiles})`)
  console.log(`  RSS: warm ${warmRss} KiB; peak with stalls and limit requests ${stallPeak} KiB, peak during churn ${churnPeak} KiB`)
  check('churn: every socket released', afterChurn <= warmFiles, `${warmFiles} -> ${afterChurn}`)
  // Two 1 MiB requests held at once at most (about 4 MiB with their
  // answers) and 30 handshakes; during churn at most 60 connections at once,
  // each with its Noise buffers and at most one 131,082-byte answer. 64 MiB
  // above warm leaves room for the allocator's per-thread arenas and still
  // fails if closed connections kept their memory.
  check('peak memory, stalls and limit requests: less than 64 MiB above warm', stallPeak - warmRss < 64 * 1024,
    `${stallPeak - warmRss} KiB`)
  check(`peak memory, churn: less than 64 MiB above warm${peakReset ? '' : ' (and the earlier parts)'}`,
    churnPeak - warmRss < 64 * 1024, `${churnPeak - warmRss} KiB`)

  const watched = await watch.stop()
  watch = undefined
  console.log(`  watch peer: ${watched.served} blocks, ${watched.failed} failures, slowest ${watched.slowestMs} ms`)
  check('the watch peer was served throughout', watched.failed === 0 && watched.served >= 20,
    `${watched.served} served, ${watched.failed} failed ${watched.errors.join(' | ')}`)
  check('the watch peer never waited more than 5 s', watched.slowestMs < 5000, `${watched.slowestMs} ms`)
  const last = await requestBlock(await freshConnection(), '{"file_hash":"last","block_index":2}').catch((e) => e.message)
  check('a well-behaved peer is served at the end', last === BLOCK_TEXT, last.slice(0, 80))
  check('engine still running', !engine.exited)
} catch (error) {
  check('hostile connections', false, error.stack)
} finally {
  await watch?.stop()
  await stopNodes(nodes)
  engine.stop()
}
process.exit(failureCount() === 0 ? 0 : 1)
