// Writes a share link for the end-to-end test: "orvik-p2p://" and the hex of
// the folder text, "|||" and the compact manifest JSON, whose records have
// the keys path, size, hash in that order.
// Usage: node make_link.mjs <folder> <path> <size> <hash> [<path> <size> <hash>...]
const [folder, ...rest] = process.argv.slice(2);
if (folder === undefined || rest.length % 3 !== 0) {
  console.error('usage: make_link.mjs <folder> [<path> <size> <hash>]...');
  process.exit(2);
}
const records = [];
for (let i = 0; i < rest.length; i += 3) {
  records.push({ path: rest[i], size: Number(rest[i + 1]), hash: rest[i + 2] });
}
const payload = folder + '|||' + JSON.stringify(records);
process.stdout.write('orvik-p2p://' + Buffer.from(payload, 'utf8').toString('hex') + '\n');
