// The soak's view of the windowless engine (orvik_engine_node): starts it,
// reads its standard output line by line without keeping the lines (a soak
// produces hundreds of thousands), and reads its memory and open files from
// /proc. Counts the "Downloads ativos na rede: {}" lines and checks, as they
// come, that they alternate 1, 0, 1, 0... as the engine serves one request at a
// time.
import { spawn } from 'node:child_process'
import { readFileSync, readdirSync } from 'node:fs'
import { createInterface } from 'node:readline'

const PEER_ID = /^Meu Peer ID Local \(E2EE Pronto\): PeerId\("([1-9A-HJ-NP-Za-km-z]+)"\)$/
const DOWNLOADS = 'Downloads ativos na rede: '
const LISTENING = 'Rede Secura P2P ativa em: '
const DISCOVERED = 'Peer conectado com criptografia Noise: '

// `command` is [exe, ...args]. Resolves once the engine printed its peer id and
// a loopback listen address; rejects after 15 s otherwise.
export async function watchEngine (command) {
  const child = spawn(command[0], command.slice(1), { stdio: ['ignore', 'pipe', 'pipe'] })
  const engine = {
    child,
    peerId: undefined,
    listens: [],
    exit: undefined,            // { code, signal } once it ended
    servedLines: 0,             // "Downloads ativos na rede: 1"
    doneLines: 0,               // "Downloads ativos na rede: 0"
    unpaired: 0,                // lines that broke the 1, 0, 1, 0... order
    unpairedSample: [],
    discoveryLines: 0,
    otherLines: 0,
    otherSample: [],
    stderrTail: []
  }
  let expect = '1'
  child.on('exit', (code, signal) => { engine.exit = { code, signal } })
  createInterface({ input: child.stdout }).on('line', (line) => {
    const id = PEER_ID.exec(line)
    if (id) { engine.peerId = id[1]; return }
    if (!line.startsWith('LOG ')) { noteOther(engine, line); return }
    const text = line.slice(4)
    if (text.startsWith(DOWNLOADS)) {
      const value = text.slice(DOWNLOADS.length)
      if (value === '1') engine.servedLines++
      else if (value === '0') engine.doneLines++
      if (value !== expect) {
        engine.unpaired++
        if (engine.unpairedSample.length < 5) engine.unpairedSample.push(`got ${value} where ${expect} was due`)
      }
      expect = value === '1' ? '0' : '1'
    } else if (text.startsWith(LISTENING)) {
      engine.listens.push(text.slice(LISTENING.length))
    } else if (text.startsWith(DISCOVERED)) {
      engine.discoveryLines++
    } else {
      noteOther(engine, text)
    }
  })
  createInterface({ input: child.stderr }).on('line', (line) => {
    engine.stderrTail.push(line)
    if (engine.stderrTail.length > 20) engine.stderrTail.shift()
  })

  const status = (field) => Number(new RegExp(`${field}:\\s+(\\d+)`).exec(readFileSync(`/proc/${child.pid}/status`, 'utf8'))[1])
  engine.rssKiB = () => status('VmRSS')
  engine.peakRssKiB = () => status('VmHWM')
  engine.openFiles = () => readdirSync(`/proc/${child.pid}/fd`).length
  engine.alive = () => engine.exit === undefined
  engine.stop = () => { if (engine.alive()) child.kill('SIGKILL') }
  engine.loopbackAddress = () => engine.listens.find((a) => /^\/ip4\/127\.0\.0\.1\/tcp\/\d+$/.test(a))

  const deadline = Date.now() + 15000
  while (engine.peerId === undefined || engine.loopbackAddress() === undefined) {
    if (!engine.alive() || Date.now() > deadline) {
      engine.stop()
      throw new Error(`the engine printed no peer id or no loopback listen line (${engine.stderrTail.join(' | ')})`)
    }
    await new Promise((resolve) => setTimeout(resolve, 20))
  }
  return engine
}

function noteOther (engine, line) {
  engine.otherLines++
  if (engine.otherSample.length < 5) engine.otherSample.push(line.slice(0, 120))
}
