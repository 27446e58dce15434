// A js-libp2p peer that exercises our block protocol responder at argv[2] (a
// multiaddr ending in /p2p/<id>):
//  - a request (object form, keys out of order, an unknown key) gets exactly
//    the engine's answer: {"data":[0,...,0]} with 65,536 zeros, 131,082 bytes;
//  - a request over 1 MiB, an unparsable request and a request whose writer
//    never half-closes get no answer, while a request sent after them on the
//    same connection is answered; the never-closed one is dropped by our side
//    about 10 s after it was opened.
// Prints "ok ..." lines; exits non-zero with "FAIL ..." on the first fault.
import { createLibp2p } from 'libp2p'
import { tcp } from '@libp2p/tcp'
import { noise } from '@chainsafe/libp2p-noise'
import { yamux } from '@chainsafe/libp2p-yamux'
import { multiaddr } from '@multiformats/multiaddr'

const PROTOCOL = '/orvik/file-transfer/1.0.0'
const expected = '{"data":[' + new Array(65536).fill('0').join(',') + ']}'
const encoder = new TextEncoder()
const decoder = new TextDecoder()

function fail (text) {
  console.log(`FAIL ${text}`)
  process.exit(1)
}

async function write (stream, bytes) {
  const chunk = 64 * 1024
  for (let i = 0; i < bytes.length; i += chunk) {
    if (!stream.send(bytes.subarray(i, i + chunk))) await stream.onDrain()
  }
}

// Reads to the remote's end (or reset); resolves to the text and how it ended.
async function readAll (stream) {
  const parts = []
  let error = null
  try {
    for await (const chunk of stream) parts.push(chunk.subarray())
  } catch (e) {
    error = e
  }
  return { text: decoder.decode(Buffer.concat(parts)), error }
}

const node = await createLibp2p({
  transports: [tcp()],
  connectionEncrypters: [noise()],
  streamMuxers: [yamux()]
})
const conn = await node.dial(multiaddr(process.argv[2]))

// 1. A good request, answered byte for byte.
{
  const stream = await conn.newStream(PROTOCOL)
  await write(stream, encoder.encode('{"block_index":42,"extra":[1,{"a":null}],"file_hash":"js"}'))
  await stream.close()
  const { text, error } = await readAll(stream)
  if (error) fail(`good request: ${error.message}`)
  if (text.length !== 131082) fail(`good request: ${text.length} bytes`)
  if (text !== expected) fail('good request: answer differs from the engine\'s block')
  console.log('ok answered byte for byte')
}

// 2. Three requests that get no answer, then one that does.
const big = encoder.encode('{"file_hash":"' + 'a'.repeat(1024 * 1024) + '","block_index":1}')
const bad = [
  ['over 1 MiB', big, true],
  ['unparsable', encoder.encode('{"file_hash":"x"}'), true],
  ['never half-closed', encoder.encode('{"file_hash":"x","block_index":1}'), false]
]
const pending = []
for (const [name, bytes, close] of bad) {
  const stream = await conn.newStream(PROTOCOL)
  const outcome = { name, text: null, opened: Date.now(), ended: null }
  try {
    await write(stream, bytes)
    if (close) await stream.close()
  } catch (e) {
    // The node may give up on an oversized request (reset) before its
    // writer is done: no answer either way.
    if (name !== 'over 1 MiB') fail(`${name}: ${e.message ?? e.type}`)
  }
  outcome.done = readAll(stream).then((r) => { outcome.text = r.text; outcome.ended = Date.now() })
  pending.push(outcome)
}
{
  const stream = await conn.newStream(PROTOCOL)
  await write(stream, encoder.encode('["after",7]'))
  await stream.close()
  const { text, error } = await readAll(stream)
  if (error || text !== expected) fail('a request after the bad ones was not served')
  console.log('ok served after the bad requests')
}
const limit = new Promise((resolve) => setTimeout(resolve, 13000))
for (const outcome of pending) {
  await Promise.race([outcome.done, limit])
  if (outcome.ended === null) fail(`${outcome.name}: still open after 13 s`)
  if (outcome.text) fail(`${outcome.name}: got ${outcome.text.length} bytes of answer`)
  console.log(`ok no answer: ${outcome.name}, dropped after ${outcome.ended - outcome.opened} ms`)
}
const lingering = pending[2]
if (lingering.ended - lingering.opened < 9000) fail('the never-closed request was dropped before its time-out')
console.log('done')
await node.stop()
process.exit(0)
