// Times the same MathJax bundle under node, for comparison with QJSEngine.
// Usage: node node_bench.mjs BUNDLE CORPUS
// (In the corpus, U+2424 stands for a line break inside a formula.)
// Loads the bundle, typesets the corpus once, prints {"loadMs", "failures"}
// as one JSON line, then for every line "round" read from stdin typesets the
// corpus again and prints that round's per-formula times in ms as a JSON
// array; ends at the end of its input. The caller alternates these rounds
// with its own, so that whatever else the machine does falls on both alike.
//
// For comparing pictures (tex_compare), two more requests:
//   "texts"        prints the [text, family, italic, bold] questions the bundle
//                  asks its host's measureText while typesetting the corpus;
//   "svgs ANSWERS" (ANSWERS: a JSON object from "text|family|italic|bold" to
//                  [width, ascent, descent]) typesets the corpus with those
//                  answers as its host's metrics, as QJSEngine's host gives
//                  them, and prints each formula's result as a JSON array.
import fs from 'node:fs';
import readline from 'node:readline';
import vm from 'node:vm';
import {performance} from 'node:perf_hooks';

const [bundle, corpus] = process.argv.slice(2);
const formulas = fs.readFileSync(corpus, 'utf8').split('\n').filter(line => line.trim() !== '')
  .map(line => line.replace(/\u2424/g, '\n'));

const loadStart = performance.now();
const source = fs.readFileSync(bundle, 'utf8');
vm.runInThisContext(source, {filename: bundle});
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

function questionKey(text, family, italic, bold) {
  return [text, family, italic ? 1 : 0, bold ? 1 : 0].join('|');
}

// A fresh copy of the bundle for each picture request: MathJax keeps the
// sizes of text it measured, and the first pass measured with its own guess.
function typesetWithHost(measureText) {
  const context = vm.createContext({formulaClipHost: {measureText}});
  vm.runInContext(source, context, {filename: bundle});
  return formulas.map(latex => context.FormulaClipTex.typeset(latex));
}

function measuredTexts() {
  const questions = new Map();
  typesetWithHost((text, family, italic, bold) => {
    questions.set(questionKey(text, family, italic, bold), [text, family, !!italic, !!bold]);
    return [0.5, 0.7, 0.2];
  });
  return Array.from(questions.values());
}

function svgs(answers) {
  return typesetWithHost((text, family, italic, bold) =>
    answers[questionKey(text, family, italic, bold)] || [0.5, 0.7, 0.2]);
}

for await (const line of readline.createInterface({input: process.stdin})) {
  if (line.trim() === 'texts') {
    console.log(JSON.stringify(measuredTexts()));
    continue;
  }
  if (line.startsWith('svgs ')) {
    console.log(JSON.stringify(svgs(JSON.parse(line.slice(5)))));
    continue;
  }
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
