// Runs url_dump over the corpus and compares every line with Node's WHATWG URL.
// Usage: node url_compare_node.mjs URL_DUMP CORPUS
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';

const [dumpTool, corpusPath] = process.argv.slice(2);
if (!dumpTool || !corpusPath) {
  console.error('usage: node url_compare_node.mjs URL_DUMP CORPUS');
  process.exit(2);
}

function corpusInputs(text) {
  const inputs = [];
  for (const line of text.split('\n')) {
    if (line === '' || line.startsWith('#')) continue;
    inputs.push(line.startsWith('"') ? JSON.parse(line) : line);
  }
  return inputs;
}

function describe(input) {
  let url;
  try {
    url = new URL(input);
  } catch {
    return { input, failure: true };
  }
  const { href, protocol, username, password, hostname, port, pathname, search, hash } = url;
  return { input, href, protocol, username, password, hostname, port, pathname, search, hash };
}

const inputs = corpusInputs(readFileSync(corpusPath, 'utf8'));
const ours = execFileSync(dumpTool, [corpusPath], { encoding: 'utf8', maxBuffer: 1 << 28 })
  .split('\n')
  .filter((line) => line !== '')
  .map((line) => JSON.parse(line));

if (ours.length !== inputs.length) {
  console.error(`url_dump printed ${ours.length} results for ${inputs.length} inputs`);
  process.exit(1);
}

// url_dump writes its keys sorted; Node's objects keep insertion order.
const canonical = (object) => JSON.stringify(object, Object.keys(object).sort());

let mismatches = 0;
inputs.forEach((input, i) => {
  const expected = canonical(describe(input));
  const actual = canonical(ours[i]);
  if (expected !== actual) {
    ++mismatches;
    console.error(`input ${JSON.stringify(input)}\n  node: ${expected}\n  ours: ${actual}`);
  }
});
console.log(`${inputs.length - mismatches} of ${inputs.length} inputs parse as Node parses them`);
process.exit(mismatches === 0 ? 0 : 1);
