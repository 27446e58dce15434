// Yamux peers that break the rules, against the windowless engine, while a
// well-behaved js peer keeps asking for blocks on a connection of its own:
//   - data beyond a stream's 256 KiB receive window, in one frame, on a new
//     stream or on one already in use: the engine ends that session with
//     GoAway (protocol error); the same frame one byte shorter, filling the
//     window exactly, is a request like any other and is answered;
//   - 2,000 SYNs in one write on each of several connections: at most 128
//     streams are kept (in protocol negotiation), every other one is reset,
//     the session stays up, and once the kept ones are given up a request on
//     that same connection is served.
// The rule-breaking peer is orvik_hostile_yamux_peer (our own Noise and Yamux
// frames over a raw TCP socket). Two identical rounds; open files and peak
// resident memory are read from /proc.
// Usage: node --import ./polyfill.mjs engine/hostile_yamux.mjs <orvik_engine_node> <orvik_hostile_yamux_peer>
import {
  BLOCK_TEXT, check, engineTarget, failureCount, jsNode, keepRequesting, requestBlock, runHostilePeer, sleep,
  startEngine, stopNodes
} from './engine_process.mjs'

const [engineExe, peerExe] = process.argv.slice(2)
const engine = await startEngine([engineExe])
const { port, target } = engineTarget(engine)

const hostilePeer = (args) => runHostilePeer(peerExe, port, args)

const answered = (r) => r.agreed === true && r.answer_is_block === true && r.stream_fin === true &&
  r.go_away === null && r.closed === false
// GoAway(protocol error) then the end of the connection. Only when the engine
// waited for the payload (so closed its socket with our bytes unread) may a
// reset stand in for the GoAway, which the reset can overtake.
const endedWithProtocolError = (r) => r.closed === true && r.closed_ms < 5000 && r.answer_bytes === 0 &&
  (r.go_away === 1 || (r.payload_sent && r.go_away === null && /reset/i.test(r.close_error)))
const windowCases = [
  // name, [stream, bytes beyond the window], expectation
  ['a new stream whose first frame fills its window exactly: answered', ['new', '0'], answered],
  ['a new stream whose first frame is 1 byte over its window: GoAway, closed', ['new', '1'], endedWithProtocolError],
  ['a stream in use, then a frame that fills what is left of its window: answered', ['used', '0'], answered],
  ['a stream in use, then a frame 1 byte over what is left: GoAway, closed', ['used', '1'], endedWithProtocolError],
  ['a stream in use, then a frame 64 KiB over what is left: GoAway, closed', ['used', '65536'], endedWithProtocolError]
]
const FLOODERS = 4
const SYNS = 2000

async function round (label) {
  const windows = windowCases.map(([, [stream, extra]]) => hostilePeer(['window', stream, extra]))
  const floods = Array.from({ length: FLOODERS }, () => hostilePeer(['flood', String(SYNS)]))
  const [windowResults, floodResults] = await Promise.all([Promise.all(windows), Promise.all(floods)])
  windowCases.forEach(([name, , expected], i) =>
    check(`${label}${name}`, !windowResults[i].error && expected(windowResults[i]), JSON.stringify(windowResults[i])))
  floodResults.forEach((r, i) => {
    const detail = JSON.stringify(r)
    check(`${label}flood ${i + 1}: ${SYNS} SYNs, at most 128 kept, all others reset`, !r.error && r.kept <= 128, detail)
    check(`${label}flood ${i + 1}: the session stays up`, !r.error && !r.closed_by_flood && r.go_away === null, detail)
    check(`${label}flood ${i + 1}: kept streams given up, a request on the same connection is served`,
      !r.error && r.served_after === true, detail)
  })
}

const baselineNodes = []
try {
  // Warm up, so that first-use allocations do not count as growth.
  for (let i = 0; i < 10; i++) {
    const node = await jsNode()
    baselineNodes.push(node)
    await requestBlock(await node.dial(target), '{"file_hash":"warm","block_index":0}')
  }
  await stopNodes(baselineNodes)
  await engine.settled()
  await sleep(300)
  const warmFiles = engine.openFiles()
  const warmRss = engine.rssKiB()
  if (!engine.resetPeak()) console.log('  clear_refs refused: peak memory counts from the engine\'s start')
  const watch = await keepRequesting(target)

  const files = []
  const peaks = []
  for (const label of ['round 1: ', 'round 2: ']) {
    await round(label)
    // The watch connection stays open: one socket more than at warm-up.
    files.push(await engine.openFilesDownTo(warmFiles + 1, 10000))
    peaks.push(engine.peakKiB())
  }
  const watched = await watch.stop()
  console.log(`  engine open files: warm ${warmFiles}, after round 1 ${files[0]}, after round 2 ${files[1]}`)
  console.log(`  engine RSS: warm ${warmRss} KiB; peak after round 1 ${peaks[0]} KiB, after round 2 ${peaks[1]} KiB`)
  console.log(`  watch peer: ${watched.served} blocks, ${watched.failed} failures, slowest ${watched.slowestMs} ms`)
  check('the watch peer was served throughout', watched.failed === 0 && watched.served >= 5,
    `${watched.served} served, ${watched.failed} failed ${watched.errors.join(' | ')}`)
  check('the watch peer never waited more than 5 s', watched.slowestMs < 5000, `${watched.slowestMs} ms`)
  check('open files: every hostile connection released', files.every((f) => f <= warmFiles + 1),
    `${warmFiles} -> ${files.join(', ')}`)
  // Each hostile connection holds at most one 256 KiB window of data and one
  // 131,082-byte answer (the floods hold 128 empty streams each): about 4 MiB
  // for the nine at once. 64 MiB leaves room for allocator arenas of the
  // worker threads and still fails if windows or streams were kept whole.
  check('peak memory: less than 64 MiB above warm', peaks[0] - warmRss < 64 * 1024, `${peaks[0] - warmRss} KiB`)
  check('peak memory: round 2 adds less than 16 MiB', peaks[1] - peaks[0] < 16 * 1024, `${peaks[1] - peaks[0]} KiB`)
  const last = await jsNode()
  baselineNodes.push(last)
  const answer = await requestBlock(await last.dial(target), '{"file_hash":"last","block_index":9}').catch((e) => e.message)
  check('a well-behaved peer is served at the end', answer === BLOCK_TEXT, answer.slice(0, 80))
  check('engine still running', !engine.exited)
} catch (error) {
  check('hostile yamux', false, error.stack)
} finally {
  await stopNodes(baselineNodes)
  engine.stop()
}
process.exit(failureCount() === 0 ? 0 : 1)
