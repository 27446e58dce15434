// Soak of the windowless engine: js-libp2p peers in this process request
// blocks from it without pause for the given minutes, with connection churn.
// Each peer loops: dial, 1..48 requests on the block protocol in batches of
// 1..4 at once (request written, half-closed, the answer read to its end and
// held against the 131,082-byte zero block), hang up (one time in eight
// abruptly), and one time in four start again under a new identity.
// Prints a line a minute, then the figures; exits 1 when an answer was wrong,
// a request failed, the engine's lines did not pair or the engine died.
// Usage: node --import <polyfill> soak.mjs <engine command...> -- <minutes> [peers]
import { createLibp2p } from 'libp2p'
import { tcp } from '@libp2p/tcp'
import { noise } from '@chainsafe/libp2p-noise'
import { yamux } from '@chainsafe/libp2p-yamux'
import { multiaddr } from '@multiformats/multiaddr'
import { watchEngine } from './engine_watch.mjs'

const PROTOCOL = '/orvik/file-transfer/1.0.0'
const BLOCK = Buffer.from('{"data":[' + '0,'.repeat(65535) + '0]}', 'utf8')
const REQUEST_TIMEOUT_MS = 10000
const MAX_REQUESTS_PER_CONNECTION = 48
const MAX_BATCH = 4

const split = process.argv.indexOf('--')
const command = process.argv.slice(2, split)
const minutes = Number(process.argv[split + 1] ?? 10)
const peerCount = Number(process.argv[split + 2] ?? 8)
if (split < 3 || !(minutes > 0) || !(peerCount > 0)) {
  console.error('usage: soak.mjs <engine command...> -- <minutes> [peers]')
  process.exit(2)
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms))
const pick = (n) => 1 + Math.floor(Math.random() * n)

const stats = {
  attempted: 0,
  served: 0,
  errors: new Map(),       // kind -> count
  dials: 0,
  identities: 0,
  abruptHangUps: 0,
  latenciesMs: []
}
function fail (stage, error) {
  const kind = `${stage}: ${error?.code ?? error?.name ?? String(error)}`
  stats.errors.set(kind, (stats.errors.get(kind) ?? 0) + 1)
}
const errorCount = () => [...stats.errors.values()].reduce((a, b) => a + b, 0)

const newNode = () => {
  stats.identities++
  return createLibp2p({
    transports: [tcp()],
    connectionEncrypters: [noise()],
    streamMuxers: [yamux()]
  })
}

// One exchange; a stalled one is aborted after REQUEST_TIMEOUT_MS.
async function exchange (conn, body) {
  let stream
  let timer
  const started = performance.now()
  const work = (async () => {
    stream = await conn.newStream(PROTOCOL, { negotiateFully: true })
    const chunks = []
    const reading = (async () => { for await (const chunk of stream) chunks.push(Buffer.from(chunk.subarray())) })()
    if (!stream.send(Buffer.from(body, 'utf8'))) await stream.onDrain()
    await stream.close()
    await reading
    return Buffer.concat(chunks)
  })()
  const timeout = new Promise((resolve, reject) => {
    timer = setTimeout(() => {
      const error = new Error('no answer in time')
      error.name = 'Timeout'
      stream?.abort(error)
      reject(error)
    }, REQUEST_TIMEOUT_MS)
  })
  stats.attempted++
  try {
    const answer = await Promise.race([work, timeout])
    if (answer.length !== BLOCK.length) fail('answer', { name: `length ${answer.length}` })
    else if (!answer.equals(BLOCK)) fail('answer', { name: 'not the zero block' })
    else {
      stats.served++
      stats.latenciesMs.push(performance.now() - started)
    }
  } catch (error) {
    fail('request', error)
  } finally {
    clearTimeout(timer)
  }
}

async function peerLoop (index, target, until) {
  let node = await newNode()
  let request = 0
  while (Date.now() < until && engine.alive()) {
    if (Math.random() < 0.25) {
      await node.stop().catch((e) => fail('stop node', e))
      node = await newNode()
    }
    let conn
    try {
      stats.dials++
      conn = await node.dial(target, { signal: AbortSignal.timeout(REQUEST_TIMEOUT_MS) })
    } catch (error) {
      fail('dial', error)
      await sleep(100)
      continue
    }
    const total = pick(MAX_REQUESTS_PER_CONNECTION)
    for (let done = 0; done < total && Date.now() < until;) {
      const batch = Math.min(pick(MAX_BATCH), total - done)
      await Promise.all(Array.from({ length: batch }, () =>
        exchange(conn, `{"file_hash":"soak-${index}","block_index":${request++}}`)))
      done += batch
    }
    if (Math.random() < 0.125) {
      stats.abruptHangUps++
      conn.abort(new Error('soak hang-up'))
    } else {
      await conn.close().catch((e) => fail('hang-up', e))
    }
  }
  await node.stop().catch((e) => fail('stop node', e))
}

function percentile (sorted, p) {
  return sorted.length === 0 ? 0 : sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))]
}
const mib = (kib) => (kib / 1024).toFixed(1)

// --- start the engine and take its idle figures ---
const engine = await watchEngine(command)
await sleep(1000)  // sockets the engine opens after listening (discovery) count as its idle state
const target = multiaddr(`${engine.loopbackAddress()}/p2p/${engine.peerId}`)
const start = { rss: engine.rssKiB(), fds: engine.openFiles() }
console.log(`soak: engine ${engine.peerId} at ${engine.loopbackAddress()}, ${peerCount} peers for ${minutes} min`)
console.log(`soak: engine idle: RSS ${mib(start.rss)} MiB, ${start.fds} open files`)

// --- load ---
const loadStart = Date.now()
const until = loadStart + minutes * 60000
let sampledPeakRss = start.rss
let lastMinuteServed = 0
const sampler = setInterval(() => {
  if (engine.alive()) sampledPeakRss = Math.max(sampledPeakRss, engine.rssKiB())
}, 1000)
const reporter = setInterval(() => {
  if (!engine.alive()) return
  const elapsed = (Date.now() - loadStart) / 60000
  const lastMinute = stats.served - lastMinuteServed
  lastMinuteServed = stats.served
  console.log(`soak: ${elapsed.toFixed(0)}/${minutes} min: served ${stats.served} (${(lastMinute / 60).toFixed(0)}/s this minute), ` +
    `errors ${errorCount()}, RSS ${mib(engine.rssKiB())} MiB, open files ${engine.openFiles()}, engine lines ${engine.servedLines}/${engine.doneLines}`)
}, 60000)
await Promise.all(Array.from({ length: peerCount }, (_, i) => peerLoop(i, target, until)))
const loadSeconds = (Date.now() - loadStart) / 1000
clearInterval(reporter)
clearInterval(sampler)

// --- after the load: let the engine finish its lines and close the connections ---
let settled = false
for (let seen = -1, deadline = Date.now() + 15000; Date.now() < deadline;) {
  const now = engine.servedLines + engine.doneLines
  if (now === seen && engine.servedLines === engine.doneLines) { settled = true; break }
  seen = now
  await sleep(1000)
}
let end = { fds: engine.alive() ? engine.openFiles() : NaN }
for (const deadline = Date.now() + 10000; engine.alive() && end.fds > start.fds && Date.now() < deadline;) {
  await sleep(250)
  end.fds = engine.openFiles()
}
const alive = engine.alive()
end = { ...end, rss: alive ? engine.rssKiB() : NaN, peak: alive ? engine.peakRssKiB() : NaN }
engine.stop()

// --- figures ---
const sorted = stats.latenciesMs.sort((a, b) => a - b)
console.log('')
console.log(`soak figures (${peerCount} js peers, ${(loadSeconds / 60).toFixed(1)} min of load)`)
console.log(`  requests sent            ${stats.attempted}`)
console.log(`  requests served whole    ${stats.served}`)
console.log(`  exchanges per second     ${(stats.served / loadSeconds).toFixed(1)}`)
console.log(`  latency ms               median ${percentile(sorted, 0.5).toFixed(1)}, p99 ${percentile(sorted, 0.99).toFixed(1)}, max ${(sorted.at(-1) ?? 0).toFixed(1)}`)
console.log(`  connections dialled      ${stats.dials} (${stats.abruptHangUps} hung up abruptly), identities ${stats.identities}`)
console.log(`  errors                   ${errorCount()}`)
for (const [kind, count] of [...stats.errors].sort((a, b) => b[1] - a[1])) console.log(`    ${kind}: ${count}`)
console.log(`  engine RSS               start ${mib(start.rss)} MiB, sampled peak ${mib(sampledPeakRss)} MiB, VmHWM ${mib(end.peak)} MiB, end ${mib(end.rss)} MiB`)
console.log(`  engine open files        start ${start.fds}, end ${end.fds}`)
console.log(`  engine request lines     "…: 1" ${engine.servedLines}, "…: 0" ${engine.doneLines}, out of order ${engine.unpaired}` +
  `${engine.unpairedSample.length ? ' (' + engine.unpairedSample.join('; ') + ')' : ''}, settled ${settled ? 'yes' : 'no'}`)
console.log(`  engine other lines       listen ${engine.listens.length}, discovery ${engine.discoveryLines}, other ${engine.otherLines}` +
  `${engine.otherSample.length ? ' (' + engine.otherSample.join(' | ') + ')' : ''}`)

const problems = []
if (!alive) problems.push(`the engine ended (${JSON.stringify(engine.exit)}): ${engine.stderrTail.join(' | ')}`)
if (stats.served === 0) problems.push('nothing was served')
if (errorCount() > 0) problems.push(`${errorCount()} failed exchanges`)
if (engine.unpaired > 0 || engine.servedLines !== engine.doneLines) problems.push('the engine\'s request lines do not pair')
if (engine.servedLines < stats.served || engine.servedLines > stats.attempted) {
  problems.push(`the engine logged ${engine.servedLines} requests for ${stats.served} served and ${stats.attempted} sent`)
}
if (alive && end.fds > start.fds) problems.push(`${end.fds - start.fds} more open files than at the start`)
console.log(problems.length === 0 ? 'soak: PASS' : `soak: FAIL: ${problems.join('; ')}`)
process.exit(problems.length === 0 ? 0 : 1)
