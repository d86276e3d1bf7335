// Node's fetch (undici) against a listener: ARGV port, request count. Every connection goes
// through a counting relay on another loopback port, so the count is of what fetch opened. Prints
// one JSON line: {"requests":N,"ok":N,"connections":N}.
import net from 'node:net';

const [port, count] = process.argv.slice(2).map(Number);
let connections = 0;
const relay = net.createServer((client) => {
  ++connections;
  const server = net.connect(port, '127.0.0.1');
  client.pipe(server);
  server.pipe(client);
  const end = () => { client.destroy(); server.destroy(); };
  client.on('error', end);
  server.on('error', end);
  client.on('close', end);
  server.on('close', end);
});
await new Promise((resolve) => relay.listen(0, '127.0.0.1', resolve));
const url = `http://127.0.0.1:${relay.address().port}/ping`;
let ok = 0;
for (let i = 0; i < count; ++i) {
  const answer = await fetch(url);
  await answer.text();
  if (answer.status === 200) ++ok;
}
console.log(JSON.stringify({ requests: count, ok, connections }));
relay.close();
process.exit(0);
