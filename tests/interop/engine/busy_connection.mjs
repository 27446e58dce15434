// A js-libp2p peer that asks the engine for one block every 2 s on one
// connection for 68 s, longer than the engine's 60 s idle time-out: the
// connection is never idle for long, so the engine must keep it open: every
// answer whole, on the same connection throughout, which the engine never
// closes. The requests start half a second after the dial, so each exchange
// falls between whole seconds of the connection's life.
// Usage: node --import ./polyfill.mjs engine/busy_connection.mjs <orvik_engine_node>
import {
  BLOCK_TEXT, check, engineTarget, failureCount, jsNode, requestBlock, sleep, startEngine, withTimeout
} from './engine_process.mjs'

const REQUESTS = 35
const EVERY_MS = 2000
const FIRST_AFTER_MS = 500

const engine = await startEngine([process.argv[2]])
const { target } = engineTarget(engine)
const node = await jsNode()
try {
  const closes = []
  node.addEventListener('connection:close', (event) => closes.push({ id: event.detail.id, atMs: Date.now() }))
  const conn = await node.dial(target)
  const dialledAt = Date.now()
  const failures = []
  let served = 0
  for (let i = 0; i < REQUESTS; i++) {
    await sleep(Math.max(0, dialledAt + FIRST_AFTER_MS + i * EVERY_MS - Date.now()))
    try {
      const answer = await withTimeout(requestBlock(conn, `{"file_hash":"steady","block_index":${i}}`), 10000,
        `request ${i + 1}`)
      if (answer === BLOCK_TEXT) served++
      else failures.push(`request ${i + 1}: answer of ${answer.length} bytes`)
    } catch (error) {
      failures.push(`request ${i + 1} at ${Date.now() - dialledAt} ms: ${error.message}`)
    }
  }
  check(`${REQUESTS} requests over ${(REQUESTS - 1) * EVERY_MS / 1000} s: every answer whole`, served === REQUESTS,
    `${served} whole; ${failures.slice(0, 3).join(' | ')}`)
  const open = node.getConnections()
  check('the same connection throughout, still open',
    closes.length === 0 && conn.status === 'open' && open.length === 1 && open[0].id === conn.id,
    `status ${conn.status}; closed: ${closes.map((c) => `${c.id} at ${c.atMs - dialledAt} ms`).join(', ')}; ` +
      `open: ${open.map((c) => c.id).join(', ')}`)
  check('engine still running', !engine.exited)
} catch (error) {
  check('busy connection interop', false, error.stack)
} finally {
  await node.stop().catch(() => {})
  engine.stop()
}
process.exit(failureCount() === 0 ? 0 : 1)
