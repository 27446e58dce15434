// Misbehaving peers cannot stop the windowless engine from serving a
// well-behaved one, nor make its memory grow without bound. Each kind of bad
// input is followed by a well-behaved request on a fresh connection:
//   flood (many requests, up to 100 at once per connection), 100+ streams on
//   one connection (those beyond 100 get no answer), garbage after the
//   protocol agreement, a request larger than 1 MiB, a request never
//   half-closed, garbage instead of the connection handshake.
// Resident memory and open files are read from /proc after a warm-up and
// after each of two identical rounds of all of it, once the js nodes of the
// round have stopped; the second round must not add much.
// Usage: node --import ./polyfill.mjs engine/bad_input.mjs <orvik_engine_node>
import { connect } from 'node:net'
import { randomBytes } from 'node:crypto'
import {
  BLOCK_TEXT, check, engineTarget, failureCount, freshDialer, openBlockStream, readAll, requestBlock, sleep,
  startEngine, stopNodes, strictlyPaired, withTimeout
} from './engine_process.mjs'

const engine = await startEngine([process.argv[2]])
const { port, target } = engineTarget(engine)
const nodes = []
const fresh = freshDialer(target, nodes)
const settled = engine.settled
let servedWell = 0
let floodServed = 0

async function wellBehaved (after) {
  const answer = await withTimeout(fresh().then((c) => requestBlock(c, '{"file_hash":"good","block_index":3}')),
    5000, 'well-behaved request').catch((e) => e.message)
  if (answer === BLOCK_TEXT) servedWell++
  return check(`after ${after}: a well-behaved peer gets its block`, answer === BLOCK_TEXT, answer.slice(0, 80))
}

// Sends without waiting for room; the stream's buffer takes it.
const sendAll = (stream, bytes) => { try { stream.send(bytes) } catch {} }

async function flood (label) {
  const conns = await Promise.all([fresh(), fresh(), fresh()])
  let whole = 0
  await withTimeout(Promise.all(conns.map(async (c) => {
    for (let round = 0; round < 3; round++) {
      // The engine frees an exchange's slot once its own write of the answer
      // has completed, which can come a moment after this side has read the
      // whole answer: a new round of 100 waits that moment out.
      if (round > 0) await sleep(100)
      const answers = await Promise.all(Array.from({ length: 100 },
        (_, i) => requestBlock(c, `{"file_hash":"flood","block_index":${i}}`).catch(() => '')))
      whole += answers.filter((a) => a === BLOCK_TEXT).length
    }
  })), 30000, 'flood').catch(() => {})
  floodServed += whole
  check(`${label}flood: 900 requests answered whole`, whole === 900, `${whole}`)
  await Promise.all(conns.map((c) => c.close().catch(() => {})))
}

async function manyStreams (label) {
  const c = await fresh()
  // 100 exchanges that never finish their request: every slot taken.
  const held = []
  for (let i = 0; i < 100; i++) {
    const s = await openBlockStream(c)
    sendAll(s, Buffer.from('{"file_hash":"held",'))
    held.push(s)
  }
  const extra = []
  for (let i = 0; i < 10; i++) {
    const s = await openBlockStream(c).catch(() => undefined)
    if (s === undefined) { extra.push({ bytes: Buffer.alloc(0), refused: true }); continue }
    const reading = readAll(s)
    sendAll(s, Buffer.from('{"file_hash":"extra","block_index":0}'))
    s.close().catch(() => {})
    extra.push(await withTimeout(reading, 3000, 'extra stream').catch(() => ({ bytes: Buffer.from('hung') })))
  }
  check(`${label}streams beyond 100 on one connection: dropped without an answer`,
    extra.every((r) => r.bytes.length === 0), extra.map((r) => r.bytes.length).join(','))
  await wellBehaved(`${label}100 held streams`)
  c.abort(new Error('done'))
}

async function garbage (label) {
  const cases = [
    ['random bytes, half-closed', randomBytes(4096), true],
    ['JSON of the wrong shape, half-closed', Buffer.from('{"file_hash":1,"block_index":-1}'), true],
    ['two requests in one, half-closed', Buffer.from('{"file_hash":"a","block_index":0}{"file_hash":"b","block_index":0}'), true],
    ['a request over 1 MiB, never half-closed', Buffer.from(`{"file_hash":"${'a'.repeat(1_100_000)}","block_index":0}`), false]
  ]
  const before = await settled()
  const c = await fresh()
  for (const [name, bytes, halfClose] of cases) {
    const s = await openBlockStream(c)
    const reading = readAll(s)
    sendAll(s, bytes)
    if (halfClose) s.close().catch(() => {})
    const result = await withTimeout(reading, 4000, name).catch(() => ({ bytes: Buffer.from('hung') }))
    check(`${label}${name}: no answer, the stream ends`, result.bytes.length === 0, `${result.bytes.length} bytes`)
  }
  check(`${label}garbage: no download lines`, await settled() === before, `${engine.downloads().length - before}`)
  c.abort(new Error('done'))

  // Requests that are never half-closed, on many connections: they wait.
  const waiting = await Promise.all(Array.from({ length: 20 }, async () => {
    const cc = await fresh()
    const s = await openBlockStream(cc)
    sendAll(s, Buffer.from('{"file_hash":"never","block_index":0}'))
    return cc
  }))
  await wellBehaved(`${label}requests never half-closed`)
  for (const cc of waiting) cc.abort(new Error('done'))

  // Garbage where the connection handshake should be.
  await Promise.all(Array.from({ length: 20 }, () => new Promise((resolve) => {
    const socket = connect(Number(port), '127.0.0.1', () => socket.end(randomBytes(70000)))
    socket.on('error', resolve)
    socket.on('close', resolve)
    socket.resume()
    setTimeout(() => { socket.destroy(); resolve() }, 3000)
  })))
  await wellBehaved(`${label}garbage handshakes`)
}

try {
  for (let i = 0; i < 20; i++) await requestBlock(await fresh(), '{"file_hash":"warm","block_index":0}')
  servedWell += 20
  const quiet = async () => {
    await stopNodes(nodes)
    await settled()
    await sleep(300)
  }
  await quiet()
  const warm = engine.rssKiB()
  const warmFiles = engine.openFiles()
  const rss = []
  const files = []
  for (const label of ['round 1: ', 'round 2: ']) {
    await flood(label)
    await wellBehaved(`${label}flood`)
    await manyStreams(label)
    await garbage(label)
    await quiet()
    rss.push(engine.rssKiB())
    files.push(engine.openFiles())
  }
  console.log(`  engine RSS: warm ${warm} KiB, after round 1 ${rss[0]} KiB, after round 2 ${rss[1]} KiB`)
  console.log(`  engine open files: warm ${warmFiles}, after round 1 ${files[0]}, after round 2 ${files[1]}`)
  check('open files: closed connections are released', files[1] <= warmFiles + 4, `${warmFiles} -> ${files[1]}`)
  check('memory: round 1 adds less than 256 MiB', rss[0] - warm < 256 * 1024, `${rss[0] - warm} KiB`)
  check('memory: round 2 adds less than 64 MiB more', rss[1] - rss[0] < 64 * 1024, `${rss[1] - rss[0]} KiB`)
  await settled()
  const lines = engine.downloads()
  check(`download lines: two for each request served`, lines.length === 2 * (servedWell + floodServed), `${lines.length}`)
  check('download lines strictly paired through it all', strictlyPaired(lines) && lines.length % 2 === 0,
    `${lines.length} lines`)
  check('engine still running', !engine.exited)
} catch (error) {
  check('bad input', false, error.stack)
} finally {
  await stopNodes(nodes)
  engine.stop()
}
process.exit(failureCount() === 0 ? 0 : 1)
