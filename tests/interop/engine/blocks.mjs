// js-libp2p peers against the windowless engine on loopback:
//   1. one listen line per IPv4 interface address, all with the same port;
//   2. any hash and any block index (up to 2^64-1) is answered with exactly
//      the 65,536-zero block, each request with the lines 1 then 0;
//   3. several js peers requesting at once: every answer whole, the lines
//      strictly paired;
//   4. a requester that goes away before reading the answer still gives both
//      lines, and the engine goes on serving.
// Usage: node --import ./polyfill.mjs engine/blocks.mjs <orvik_engine_node>
import { networkInterfaces } from 'node:os'
import { multiaddr } from '@multiformats/multiaddr'
import {
  BLOCK_TEXT, check, failureCount, jsNode, openBlockStream, readAll, requestBlock, sleep, startEngine,
  stopNodes, strictlyPaired, until, withTimeout
} from './engine_process.mjs'

const engine = await startEngine([process.argv[2]])
const nodes = []
const newConnection = async () => {
  const node = await jsNode()
  nodes.push(node)
  return node.dial(multiaddr(`/ip4/127.0.0.1/tcp/${port}/p2p/${engine.peerId}`))
}
let port

try {
  // --- 1. listen lines ---
  const expected = Object.values(networkInterfaces()).flat().filter((a) => a.family === 'IPv4').map((a) => a.address)
  await until(() => engine.listens().length >= expected.length, 5000)
  await sleep(300)  // a late duplicate would show here
  const listens = engine.listens()
  const parsed = listens.map((l) => /^\/ip4\/([0-9.]+)\/tcp\/(\d+)$/.exec(l))
  check('listen lines: all /ip4/<addr>/tcp/<port>', parsed.every(Boolean), listens.join(' '))
  const addresses = parsed.filter(Boolean).map((m) => m[1]).sort()
  check('listen lines: one per interface address', JSON.stringify(addresses) === JSON.stringify([...expected].sort()),
    `${addresses} vs ${expected}`)
  const ports = new Set(parsed.filter(Boolean).map((m) => m[2]))
  check('listen lines: one port for all', ports.size === 1 && !ports.has('0'), [...ports].join(','))
  port = [...ports][0]

  // --- 2. any hash, any index ---
  const conn = await newConnection()
  const requests = [
    ['empty hash, index 0', '{"file_hash":"","block_index":0}'],
    ['hex digest, small index', `{"file_hash":"${'ab'.repeat(32)}","block_index":7}`],
    ['largest index 2^64-1', '{"file_hash":"x","block_index":18446744073709551615}'],
    ['index beyond 2^53, non-ASCII hash', '{"file_hash":"ação 🚀\\n\\"","block_index":9007199254740993}']
  ]
  for (const [name, body] of requests) {
    const before = engine.downloads().length
    let answer = ''
    try {
      answer = await withTimeout(requestBlock(conn, body), 5000, name)
    } catch (error) {
      check(`request ${name}`, false, error.message)
      continue
    }
    check(`request ${name}: exactly 131,082 bytes of 65,536 zeros`,
      answer === BLOCK_TEXT && answer.length === 131082 && JSON.parse(answer).data.length === 65536, `${answer.length} bytes`)
    await until(() => engine.downloads().length >= before + 2, 3000)
    const lines = engine.downloads().slice(before)
    check(`request ${name}: lines 1 then 0`, JSON.stringify(lines) === '["1","0"]', JSON.stringify(lines))
  }

  // --- 3. several peers at once ---
  {
    const before = engine.downloads().length
    const peers = 4
    const each = 8
    const conns = await Promise.all(Array.from({ length: peers }, newConnection))
    const answers = await withTimeout(Promise.all(conns.flatMap((c, p) => Array.from({ length: each },
      (_, i) => requestBlock(c, `{"file_hash":"peer${p}","block_index":${i}}`).catch((e) => e.message)))), 20000, 'together')
      .catch((e) => [e.message])
    check('several peers: every answer is the whole block',
      answers.length === peers * each && answers.every((a) => a === BLOCK_TEXT),
      answers.filter((a) => a !== BLOCK_TEXT).slice(0, 2).map((a) => String(a).slice(0, 80)).join(' | '))
    await until(() => engine.downloads().length >= before + 2 * peers * each, 3000)
    await sleep(200)
    const lines = engine.downloads().slice(before)
    check('several peers: lines strictly paired, two per request',
      lines.length === 2 * peers * each && strictlyPaired(lines), `${lines.length} lines: ${lines.join('')}`)
  }

  // --- 4. requesters that leave early ---
  {
    // Gone once the engine has the request: the second line still comes.
    const before = engine.downloads().length
    const c = await newConnection()
    const stream = await openBlockStream(c)
    stream.send(Buffer.from('{"file_hash":"leaving","block_index":1}'))
    await stream.close()
    await until(() => engine.downloads().length >= before + 1, 3000)
    await c.close().catch(() => {})
    c.abort?.(new Error('gone'))
    await until(() => engine.downloads().length >= before + 2, 3000)
    await sleep(200)
    const lines = engine.downloads().slice(before)
    check('requester gone before reading: lines 1 then 0', JSON.stringify(lines) === '["1","0"]', JSON.stringify(lines))

    // Gone right after sending, many times over: never half a pair.
    const start = engine.downloads().length
    for (let i = 0; i < 10; i++) {
      const cc = await newConnection()
      const s = await openBlockStream(cc)
      s.send(Buffer.from(`{"file_hash":"abrupt","block_index":${i}}`))
      await s.close()
      cc.abort(new Error('gone'))
    }
    await sleep(300)
    await engine.settled()
    const abrupt = engine.downloads().slice(start)
    check('requesters gone at once: lines strictly paired', abrupt.length % 2 === 0 && strictlyPaired(abrupt),
      abrupt.join(''))
    const after = await withTimeout(requestBlock(conn, '{"file_hash":"after","block_index":2}'), 5000, 'after')
      .catch((e) => e.message)
    check('a peer is served after the others left', after === BLOCK_TEXT)
  }
  check('engine still running', !engine.exited)
} catch (error) {
  check('blocks interop', false, error.stack)
} finally {
  await stopNodes(nodes)
  engine.stop()
}
process.exit(failureCount() === 0 ? 0 : 1)
