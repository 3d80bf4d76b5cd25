// Times the same MathJax bundle under node, for comparison with QJSEngine.
// Usage: node node_bench.mjs BUNDLE CORPUS ROUNDS
// Prints one JSON line: load time and the per-formula warm times in ms.
import fs from 'node:fs';
import vm from 'node:vm';
import {performance} from 'node:perf_hooks';

const [bundle, corpus, roundsText] = process.argv.slice(2);
const rounds = Number(roundsText || 5);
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
const perFormula = formulas.map(() => []);
for (let round = 0; round < rounds; round++) {
  formulas.forEach((latex, i) => {
    const start = performance.now();
    tex.typeset(latex);
    perFormula[i].push(performance.now() - start);
  });
}
const median = values => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};
console.log(JSON.stringify({loadMs, times: perFormula.map(median), failures}));
