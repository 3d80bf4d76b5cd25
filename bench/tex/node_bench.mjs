// Times the same MathJax bundle under node, for comparison with QJSEngine.
// Usage: node node_bench.mjs BUNDLE CORPUS
// Loads the bundle, typesets the corpus once, prints {"loadMs", "failures"}
// as one JSON line, then for every line "round" read from stdin typesets the
// corpus again and prints that round's per-formula times in ms as a JSON
// array; ends at the end of its input. The caller alternates these rounds
// with its own, so that whatever else the machine does falls on both alike.
import fs from 'node:fs';
import readline from 'node:readline';
import vm from 'node:vm';
import {performance} from 'node:perf_hooks';

const [bundle, corpus] = process.argv.slice(2);
const formulas = fs.readFileSync(corpus, 'utf8').split('\n').filter(line => line.trim() !== '');

const loadStart = performance.now();
vm.runInThisContext(fs.readFileSync(bundle, 'utf8'), {filename: bundle});
const loadMs = performance.now() - loadStart;

const tex = globalThis.FormulaClipTex;
const failures = [];
for (const latex of formulas) {
  const result = tex.typeset(latex);
  if (result.failure) {
    failures.push(latex + ': ' + result.message);
  }
}
console.log(JSON.stringify({loadMs, failures}));

for await (const line of readline.createInterface({input: process.stdin})) {
  if (line.trim() !== 'round') {
    continue;
  }
  const times = formulas.map(latex => {
    const start = performance.now();
    tex.typeset(latex);
    return performance.now() - start;
  });
  console.log(JSON.stringify(times));
}
