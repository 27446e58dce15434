// The engine with a slow log reader (60 ms a line) and js peers asking for
// more blocks at once than the log channel has room for (two lines each,
// 100 lines of room): the engine must hold answers back while the channel is
// full, lose no line, keep the lines paired, and answer every request whole.
// Usage: node --import ./polyfill.mjs engine/back_pressure.mjs <orvik_engine_node>
import {
  BLOCK_TEXT, check, engineTarget, failureCount, jsNode, requestBlock, startEngine, strictlyPaired, until,
  withTimeout
} from './engine_process.mjs'

const DELAY_MS = 60
const REQUESTS = 80  // 160 lines: 60 more than the channel holds
const engine = await startEngine([process.argv[2], '--reader-delay-ms', String(DELAY_MS)])
const { target } = engineTarget(engine)
const node = await jsNode()
try {
  const conn = await node.dial(target)
  const before = engine.downloads().length
  const arrivals = []
  const answers = await withTimeout(Promise.all(Array.from({ length: REQUESTS }, (_, i) =>
    requestBlock(conn, `{"file_hash":"slow","block_index":${i}}`)
      .then((a) => { arrivals.push(Date.now()); return a }, (e) => e.message))), 9000, 'requests')
    .catch((e) => [e.message])
  check('every request answered whole', answers.length === REQUESTS && answers.every((a) => a === BLOCK_TEXT),
    answers.filter((a) => a !== BLOCK_TEXT).slice(0, 2).map((a) => String(a).slice(0, 80)).join(' | '))
  // Unheld, 80 answers take well under a second on loopback; held, the last
  // 30 wait for two lines each to be read (30 x 2 x 60 ms).
  const spread = arrivals.length > 0 ? arrivals[arrivals.length - 1] - arrivals[0] : 0
  check('answers held back while the channel is full', spread >= 2500, `${spread} ms from first to last answer`)
  await until(() => engine.downloads().length >= before + 2 * REQUESTS, 15000)
  const lines = engine.downloads().slice(before)
  check('no line lost, lines strictly paired', lines.length === 2 * REQUESTS && strictlyPaired(lines),
    `${lines.length} lines`)
} catch (error) {
  check('back pressure', false, error.stack)
} finally {
  await node.stop().catch(() => {})
  engine.stop()
}
process.exit(failureCount() === 0 ? 0 : 1)
