// Shared by the engine interop scripts: starts the windowless engine
// (orvik_engine_node), collects its peer id and "LOG <line>" lines, reads its
// resident memory, and speaks the block protocol from a js-libp2p node.
import { execFile, spawn } from 'node:child_process'
import { readFileSync, readdirSync, writeFileSync } from 'node:fs'
import { createInterface } from 'node:readline'
import { createLibp2p } from 'libp2p'
import { tcp } from '@libp2p/tcp'
import { noise } from '@chainsafe/libp2p-noise'
import { yamux } from '@chainsafe/libp2p-yamux'
import { multiaddr } from '@multiformats/multiaddr'

export const PROTOCOL = '/orvik/file-transfer/1.0.0'
export const BLOCK_TEXT = '{"data":[' + '0,'.repeat(65535) + '0]}'
export const DOWNLOADS = 'Downloads ativos na rede: '
export const LISTENING = 'Rede Secura P2P ativa em: '
export const DISCOVERED = 'Peer conectado com criptografia Noise: '

let failures = 0
export function check (name, ok, detail = '') {
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${name}${detail !== '' ? ': ' + detail : ''}`)
  if (!ok) failures++
  return ok
}
export function failureCount () { return failures }

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms))

// Polls `condition` every 20 ms until it holds or `ms` pass; returns whether it held.
export async function until (condition, ms = 5000) {
  const deadline = Date.now() + ms
  while (!condition()) {
    if (Date.now() > deadline) return false
    await sleep(20)
  }
  return true
}

// Starts the engine; `command` is [exe, ...args] (e.g. wrapped in `ip netns exec`).
export async function startEngine (command) {
  const child = spawn(command[0], command.slice(1), { stdio: ['ignore', 'pipe', 'inherit'] })
  const engine = { child, logs: [], peerId: undefined, exited: false }
  child.on('exit', () => { engine.exited = true })
  createInterface({ input: child.stdout }).on('line', (line) => {
    const id = /^Meu Peer ID Local \(E2EE Pronto\): PeerId\("([1-9A-HJ-NP-Za-km-z]+)"\)$/.exec(line)
    if (id) engine.peerId = id[1]
    else if (line.startsWith('LOG ')) engine.logs.push(line.slice(4))
    else console.log(`  engine: ${line}`)
  })
  engine.downloads = () => engine.logs.filter((l) => l.startsWith(DOWNLOADS)).map((l) => l.slice(DOWNLOADS.length))
  engine.listens = () => engine.logs.filter((l) => l.startsWith(LISTENING)).map((l) => l.slice(LISTENING.length))
  // Resident memory in KiB, from /proc.
  engine.rssKiB = () => Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${child.pid}/status`, 'utf8'))[1])
  // Waits until the download lines stop coming and every request the engine
  // took has its second line (10 s at most); resolves their count.
  engine.settled = async () => {
    let seen = -1
    const deadline = Date.now() + 10000
    while ((engine.downloads().length !== seen || seen % 2 !== 0) && Date.now() < deadline) {
      seen = engine.downloads().length
      await sleep(150)
    }
    return seen
  }
  engine.openFiles = () => readdirSync(`/proc/${child.pid}/fd`).length
  // Peak resident memory in KiB since the start or the last resetPeak().
  engine.peakKiB = () => Number(/VmHWM:\s+(\d+)/.exec(readFileSync(`/proc/${child.pid}/status`, 'utf8'))[1])
  // Starts a new peak from the present resident memory (as root; false if refused).
  engine.resetPeak = () => {
    try { writeFileSync(`/proc/${child.pid}/clear_refs`, '5'); return true } catch { return false }
  }
  // Waits until the open-file count is at most `count` (`ms` at most); resolves the last count seen.
  engine.openFilesDownTo = async (count, ms = 15000) => {
    await until(() => engine.openFiles() <= count, ms)
    return engine.openFiles()
  }
  engine.stop = () => { if (!engine.exited) child.kill('SIGKILL') }
  if (!await until(() => engine.peerId !== undefined && engine.listens().length > 0, 15000)) {
    engine.stop()
    throw new Error('the engine printed no peer id or no listen line')
  }
  return engine
}

// Checks the strict pairing of "Downloads ativos na rede" lines: 1, 0, 1, 0...
export function strictlyPaired (values) {
  return values.every((v, i) => v === (i % 2 === 0 ? '1' : '0'))
}

export function jsNode (listen = []) {
  return createLibp2p({
    addresses: { listen },
    transports: [tcp()],
    connectionEncrypters: [noise()],
    streamMuxers: [yamux({ maxInboundStreams: 2048, maxOutboundStreams: 2048 })],
    connectionManager: { maxConnections: 1000 }
  })
}

// The engine's TCP port (from its first listen line) and its loopback
// address with /p2p.
export function engineTarget (engine) {
  const port = Number(/tcp\/(\d+)$/.exec(engine.listens()[0])[1])
  return { port, target: multiaddr(`/ip4/127.0.0.1/tcp/${port}/p2p/${engine.peerId}`) }
}

// A dialer giving every connection a js node of its own (one node's dials to
// one peer share a connection); the nodes are kept in `nodes` for stopNodes.
export function freshDialer (target, nodes) {
  return async () => {
    const node = await jsNode()
    nodes.push(node)
    return node.dial(target)
  }
}

// Stops every node in `nodes` and empties it; a node that fails to stop is let be.
export async function stopNodes (nodes) {
  await Promise.all(nodes.splice(0).map((n) => n.stop().catch(() => {})))
}

export async function openBlockStream (conn) {
  return conn.newStream(PROTOCOL, { maxOutboundStreams: 2048, negotiateFully: true })
}

// Reads everything the other side sends until it closes its half (or resets);
// resolves { bytes, error }. Start it before sending, so no chunk is missed.
export function readAll (stream) {
  return (async () => {
    const chunks = []
    try {
      for await (const chunk of stream) chunks.push(Buffer.from(chunk.subarray()))
      return { bytes: Buffer.concat(chunks) }
    } catch (error) {
      return { bytes: Buffer.concat(chunks), error }
    }
  })()
}

// One well-behaved exchange: the request body as given (text or bytes), our
// half closed, the whole answer read. Resolves the answer's text.
export async function requestBlock (conn, body) {
  const stream = await openBlockStream(conn)
  const reading = readAll(stream)
  stream.send(typeof body === 'string' ? Buffer.from(body, 'utf8') : body)
  await stream.close()
  const { bytes, error } = await reading
  if (error) throw error
  return bytes.toString('utf8')
}

export function withTimeout (promise, ms, what) {
  let timer
  return Promise.race([
    promise.finally(() => clearTimeout(timer)),
    new Promise((resolve, reject) => { timer = setTimeout(() => reject(new Error(`${what}: no result in ${ms} ms`)), ms) })
  ])
}

// A well-behaved peer that asks for a block every `everyMs` on a connection of
// its own while others misbehave, each answer due within `limitMs` (after a
// failure it dials afresh). stop() resolves { served, failed, slowestMs, errors }.
export async function keepRequesting (target, everyMs = 100, limitMs = 5000) {
  const node = await jsNode()
  const result = { served: 0, failed: 0, slowestMs: 0, errors: [] }
  let running = true
  let conn
  const loop = (async () => {
    for (let i = 0; running; i++) {
      const started = Date.now()
      try {
        conn ??= await withTimeout(node.dial(target), limitMs, 'dial')
        const answer = await withTimeout(requestBlock(conn, `{"file_hash":"watch","block_index":${i}}`), limitMs, 'request')
        if (answer !== BLOCK_TEXT) throw new Error(`answer of ${answer.length} bytes`)
        result.served++
      } catch (error) {
        result.failed++
        if (result.errors.length < 5) result.errors.push(error.message)
        conn?.abort(new Error('redial'))
        conn = undefined
      }
      result.slowestMs = Math.max(result.slowestMs, Date.now() - started)
      await sleep(everyMs)
    }
  })()
  return {
    result,
    stop: async () => {
      running = false
      await loop
      await node.stop().catch(() => {})
      return result
    }
  }
}

// Runs orvik_hostile_yamux_peer (`exe`) once against the engine's `port`;
// resolves the JSON line it printed, or { error }.
export function runHostilePeer (exe, port, args) {
  return new Promise((resolve) => {
    execFile(exe, [String(port), ...args], { timeout: 30000 }, (error, stdout, stderr) => {
      if (error) return resolve({ error: `${error.message} ${stderr}`.trim() })
      try { resolve(JSON.parse(stdout)) } catch { resolve({ error: `unreadable: ${stdout}` }) }
    })
  })
}
