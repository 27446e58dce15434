// Gossip interop: our node (argv[2], a program that prints what its gossip
// router sees) against js-libp2p peers on loopback.
//  1. A js gossipsub peer (@libp2p/gossipsub 17; we speak no identify): both sides
//     agree on /meshsub/1.1.0, the js peer lists us among its gossip peers with
//     no topics, its subscriptions reach us, and what it publishes causes no
//     message event on our side.
//  2. Our node dialling a js gossipsub peer: the same agreement the other way;
//     dialling a js peer without gossip: reported as a peer without gossip.
//  3. A raw js client that speaks the gossip wire itself: our empty
//     subscription list, /meshsub/1.2.0 refused and 1.1.0 agreed, GRAFT
//     answered with PRUNE (backoff 60, no peers), signed messages accepted
//     without an event, unsigned and wrongly signed ones rejected, an
//     oversized frame ends the stream.
// Run: node --import ../polyfill.mjs gossipsub_interop.mjs <our node binary>
import { spawn } from 'node:child_process'
import { createInterface } from 'node:readline'
import assert from 'node:assert/strict'
import { createLibp2p } from 'libp2p'
import { tcp } from '@libp2p/tcp'
import { noise } from '@chainsafe/libp2p-noise'
import { yamux } from '@chainsafe/libp2p-yamux'
import { gossipsub } from '@libp2p/gossipsub'
import { identify } from '@libp2p/identify'
import { RPC } from '@libp2p/gossipsub/message'
import { generateKeyPair } from '@libp2p/crypto/keys'
import { peerIdFromPrivateKey } from '@libp2p/peer-id'
import { multiaddr } from '@multiformats/multiaddr'

const TOPIC = 'orvik-interop'
const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

async function waitFor (what, check, ms = 10000) {
  const end = Date.now() + ms
  while (Date.now() < end) {
    const value = await check()
    if (value) return value
    await sleep(20)
  }
  throw new Error(`timed out waiting for ${what}`)
}

// --- our node: its lines, kept for the checks ---
const ours = spawn(process.argv[2], [], { stdio: ['ignore', 'pipe', 'inherit'] })
const lines = []
createInterface({ input: ours.stdout }).on('line', (line) => { lines.push(line); if (process.env.VERBOSE) console.log('ours:', line) })
process.on('exit', () => ours.kill())
ours.on('exit', (code) => { if (code !== null && code !== 0) { console.error('our node exited', code); process.exit(1) } })
const counters = () => {
  const last = lines.filter((l) => l.startsWith('counters ')).pop() ?? 'counters'
  return Object.fromEntries(last.split(' ').slice(1).map((kv) => kv.split('=')).map(([k, v]) => [k, isNaN(Number(v)) ? v : Number(v)]))
}
const events = (kind) => lines.filter((l) => l.startsWith(`event ${kind}`))

const listen = await waitFor('our listen address', () => lines.find((l) => l.startsWith('listen '))?.slice(7))
const ourAddr = multiaddr(listen)
const ourId = listen.split('/p2p/')[1]

function frame (bytes) {
  const prefix = []
  let n = bytes.length
  while (n >= 0x80) { prefix.push((n & 0x7f) | 0x80); n >>>= 7 }
  prefix.push(n)
  const out = new Uint8Array(prefix.length + bytes.length)
  out.set(prefix); out.set(bytes, prefix.length)
  return out
}

// Splits a stream into frames (unsigned varint length prefix).
async function * frames (stream) {
  let buffer = new Uint8Array(0)
  for await (const chunk of stream) {
    const bytes = chunk.subarray ? chunk.subarray() : chunk
    const joined = new Uint8Array(buffer.length + bytes.length)
    joined.set(buffer); joined.set(bytes, buffer.length)
    buffer = joined
    for (;;) {
      let length = 0; let shift = 0; let i = 0
      for (; i < buffer.length; i++) {
        length |= (buffer[i] & 0x7f) << shift; shift += 7
        if ((buffer[i] & 0x80) === 0) break
      }
      if (i >= buffer.length || buffer.length < i + 1 + length) break
      yield buffer.slice(i + 1, i + 1 + length)
      buffer = buffer.slice(i + 1 + length)
    }
  }
}

const base = () => ({ addresses: { listen: ['/ip4/127.0.0.1/tcp/0'] }, transports: [tcp()], connectionEncrypters: [noise()], streamMuxers: [yamux()] })

// ---------- 1. a js gossipsub peer ----------
{
  const js = await createLibp2p({ ...base(), services: { identify: identify(), pubsub: gossipsub({ allowPublishToZeroTopicPeers: true }) } })
  const conn = await js.dial(ourAddr)
  await waitFor('the js peer to list us as a gossip peer', () => js.services.pubsub.getPeers().some((p) => p.toString() === ourId))
  const meshsub = await waitFor('gossip streams both ways', () => {
    const s = conn.streams.filter((x) => x.protocol?.startsWith('/meshsub/'))
    return s.some((x) => x.direction === 'inbound') && s.some((x) => x.direction === 'outbound') ? s : null
  })
  for (const s of meshsub) assert.equal(s.protocol, '/meshsub/1.1.0', `${s.direction} gossip stream protocol`)
  await waitFor('our side to see the js peer speak 1.1.0', () => lines.includes(`peer ${js.peerId} version /meshsub/1.1.0`))

  js.services.pubsub.subscribe(TOPIC)
  await waitFor('our subscribed event', () => events(`subscribed ${js.peerId} ${TOPIC}`).length === 1)
  assert.deepEqual(js.services.pubsub.getSubscribers(TOPIC), [], 'we hold no topic')
  assert.deepEqual(js.services.pubsub.getMeshPeers(TOPIC), [], 'we are in no mesh')

  await js.services.pubsub.publish(TOPIC, new TextEncoder().encode('hello from js'))
  js.services.pubsub.unsubscribe(TOPIC)
  await waitFor('our unsubscribed event', () => events(`unsubscribed ${js.peerId} ${TOPIC}`).length === 1)
  assert.equal(events('message').length, 0, 'a published message raises no event on our side')
  await js.stop()
  console.log('ok 1 - js gossipsub peer: 1.1.0 both ways, listed as gossip peer without topics, no message event')
}

// ---------- 2. our node dials a js gossipsub peer ----------
{
  const js = await createLibp2p({ ...base(), services: { identify: identify(), pubsub: gossipsub() } })
  const target = js.getMultiaddrs()[0].toString()
  const dialler = spawn(process.argv[2], [target], { stdio: ['ignore', 'pipe', 'inherit'] })
  process.on('exit', () => dialler.kill())
  const dialLines = []
  createInterface({ input: dialler.stdout }).on('line', (line) => dialLines.push(line))
  const dialId = await waitFor('the dialling node', () => dialLines.find((l) => l.startsWith('listen '))?.split('/p2p/')[1])
  await waitFor('the js peer to list the dialling node', () => js.services.pubsub.getPeers().some((p) => p.toString() === dialId))
  await waitFor('the dialling node to agree on 1.1.0', () => dialLines.includes(`peer ${js.peerId} version /meshsub/1.1.0`))
  const conn = js.getConnections().find((c) => c.remotePeer.toString() === dialId)
  assert.equal(conn.direction, 'inbound', 'our node dialled')
  const meshsub = await waitFor('gossip streams both ways', () => {
    const s = conn.streams.filter((x) => x.protocol?.startsWith('/meshsub/'))
    return s.some((x) => x.direction === 'inbound') && s.some((x) => x.direction === 'outbound') ? s : null
  })
  for (const s of meshsub) assert.equal(s.protocol, '/meshsub/1.1.0', `${s.direction} gossip stream protocol`)
  dialler.kill()
  await js.stop()
  console.log('ok 2 - our node dialling a js gossipsub peer: 1.1.0 both ways')

  const plain = await createLibp2p(base())
  const plainNode = spawn(process.argv[2], [plain.getMultiaddrs()[0].toString()], { stdio: ['ignore', 'pipe', 'inherit'] })
  process.on('exit', () => plainNode.kill())
  const plainLines = []
  createInterface({ input: plainNode.stdout }).on('line', (line) => plainLines.push(line))
  await waitFor('a peer without gossip reported', () => plainLines.includes(`event not-supported ${plain.peerId}`))
  plainNode.kill()
  await plain.stop()
  console.log('ok 2b - our node dialling a js peer without gossip reports it')
}

// ---------- 3. a raw client on the gossip wire ----------
{
  const privateKey = await generateKeyPair('Ed25519')
  const rawId = peerIdFromPrivateKey(privateKey)
  const raw = await createLibp2p({ ...base(), privateKey })
  const fromUs = Promise.withResolvers()
  await raw.handle(['/meshsub/1.1.0'], (stream) => fromUs.resolve(stream), { runOnLimitedConnection: true })
  const conn = await raw.dial(ourAddr)
  const ourStream = await Promise.race([fromUs.promise, sleep(10000).then(() => { throw new Error('we opened no gossip stream') })])
  assert.equal(ourStream.protocol, '/meshsub/1.1.0')
  const incoming = frames(ourStream)
  const nextRpc = async () => {
    const r = await Promise.race([incoming.next(), sleep(5000).then(() => ({ timeout: true }))])
    assert.ok(!r.timeout && !r.done, 'an RPC from our node')
    return RPC.decode(r.value)
  }
  const hello = await nextRpc()
  assert.deepEqual(hello.subscriptions, [], 'our subscription list is empty')
  assert.deepEqual(hello.messages, [])

  const toUs = await conn.newStream(['/meshsub/1.2.0', '/meshsub/1.1.0'])
  assert.equal(toUs.protocol, '/meshsub/1.1.0', '1.2.0 refused, 1.1.0 agreed')
  const send = async (rpc) => { if (!toUs.send(frame(RPC.encode(rpc)))) await toUs.onDrain() }

  await send({ subscriptions: [], messages: [], control: { ihave: [], iwant: [], graft: [{ topicID: TOPIC }], prune: [], idontwant: [] } })
  const answer = await nextRpc()
  assert.equal(answer.control?.prune.length, 1, 'one PRUNE')
  const prune = answer.control.prune[0]
  assert.equal(prune.topicID, TOPIC)
  assert.deepEqual(prune.peers, [], 'no peer exchange')
  assert.equal(Number(prune.backoff), 60)
  assert.equal(answer.control.graft.length, 0)

  let seqno = 1n
  const message = async ({ sign = true, tamper = false } = {}) => {
    const s = new Uint8Array(8); new DataView(s.buffer).setBigUint64(0, seqno++)
    const m = { from: rawId.toMultihash().bytes, data: new TextEncoder().encode('block?'), seqno: s, topic: TOPIC }
    if (sign) {
      const body = RPC.Message.encode(m)
      const prefix = new TextEncoder().encode('libp2p-pubsub:')
      const signed = new Uint8Array(prefix.length + body.length)
      signed.set(prefix); signed.set(body, prefix.length)
      m.signature = await privateKey.sign(signed)
    }
    if (tamper) m.data = new TextEncoder().encode('blocks')
    return m
  }
  const before = counters()
  await send({ subscriptions: [], messages: [await message()] })
  await send({ subscriptions: [], messages: [await message({ sign: false })] })
  await send({ subscriptions: [], messages: [await message({ tamper: true })] })
  await waitFor('our counters', () => counters().accepted === (before.accepted ?? 0) + 1 && counters().rejected === (before.rejected ?? 0) + 2)
  assert.equal(counters()['missing-signature'], 1, 'unsigned message rejected')
  assert.equal(counters()['invalid-signature'], 1, 'wrongly signed message rejected')
  await sleep(200)
  assert.equal(events('message').length, 0, 'no message event: we hold no topic')

  // A frame announced over 65,536 bytes: our side drops the stream.
  toUs.send(new Uint8Array([0x81, 0x80, 0x04]))
  const dropped = await Promise.race([
    (async () => { try { for await (const _ of toUs) { /* we never write on it */ } } catch {} return true })(),
    sleep(5000).then(() => false)
  ])
  assert.ok(dropped, 'our side drops a stream that announces an oversized frame')
  await raw.stop()
  console.log('ok 3 - raw client: empty announcement, 1.1.0 over 1.2.0, GRAFT->PRUNE(60), signatures checked, oversized frame refused')
}

ours.kill()
process.exit(0)
