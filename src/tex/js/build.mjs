// Bundles src/entry.js into one script that QJSEngine can evaluate.
// Usage: node build.mjs <output.js> [<metafile.json>]
// The metafile is esbuild's record of every module that went into the bundle;
// the package's copyright file names each npm package from it.
import * as esbuild from 'esbuild';
import fs from 'node:fs/promises';
import path from 'node:path';
import {fileURLToPath} from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const output = process.argv[2];
const metafileOutput = process.argv[3];
if (!output) {
  console.error('usage: node build.mjs <output.js> [<metafile.json>]');
  process.exit(2);
}

const mathjaxAttributes = path.join(here, 'node_modules', 'mathjax-full', 'js', 'core', 'MmlTree', 'Attributes.js');

// Swap MathJax's prototype-chained attribute store for the flat one.
const flatAttributes = {
  name: 'flat-attributes',
  setup(build) {
    build.onResolve({filter: /Attributes\.js$/}, args => {
      if (path.resolve(args.resolveDir, args.path) === mathjaxAttributes) {
        return {path: path.join(here, 'src', 'flat_attributes.js')};
      }
      return undefined;
    });
  }
};

// Unicode character classes for clusters.js, from node's tables: Qt 6.4's
// regular expressions have no \p{...}. Ranges of code points, sorted.
function codePointRanges(pattern) {
  const ranges = [];
  let start = -1;
  for (let c = 0; c <= 0x110000; c++) {
    const member = c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF) && pattern.test(String.fromCodePoint(c));
    if (member && start < 0) {
      start = c;
    } else if (!member && start >= 0) {
      ranges.push([start, c - 1]);
      start = -1;
    }
  }
  return ranges;
}
const unicodeClasses = {
  name: 'unicode-classes',
  setup(build) {
    build.onResolve({filter: /^formulaclip:unicode-classes$/}, args => ({path: args.path, namespace: 'unicode'}));
    build.onLoad({filter: /.*/, namespace: 'unicode'}, () => ({
      contents: 'export const EXTEND = ' +
        JSON.stringify(codePointRanges(/[\p{Grapheme_Extend}\p{Mc}\p{Emoji_Modifier}\u200D]/u)) +
        ';\nexport const PICTOGRAPHIC = ' + JSON.stringify(codePointRanges(/\p{Extended_Pictographic}/u)) + ';\n',
      loader: 'js'
    }));
  }
};

// TypeScript's ES5 helpers walk arrays through the iterator protocol for every
// for-of loop and destructuring, and copy arguments through `arguments`
// objects; in Qt 6.4's engine each of those costs far more than indexing.
// Arrays take a direct path; everything else keeps the original.
//
// for-of over an array: one cursor object serves as iterator and as every
// step's result (the loops TypeScript writes read each result before asking
// for the next), instead of a closure and an object per element.
const VALUES_HELPER = 'var __values = (this && this.__values) || function(o) {';
const VALUES_FAST_PATH = ' if (Array.isArray(o)) return new __formulaClipArrayCursor(o);';
// Destructuring reads the first n elements: the array itself serves.
const READ_HELPER = 'var __read = (this && this.__read) || function (o, n) {';
const READ_FAST_PATH = ' if (Array.isArray(o)) return o;';
// Spreading: the helper reads `arguments.length`, which makes the engine build
// an arguments object on every call; one shared copy without it replaces
// each module's.
const SPREAD_HELPER = [
  'var __spreadArray = (this && this.__spreadArray) || function (to, from, pack) {',
  '    if (pack || arguments.length === 2) for (var i = 0, l = from.length, ar; i < l; i++) {',
  '        if (ar || !(i in from)) {',
  '            if (!ar) ar = Array.prototype.slice.call(from, 0, i);',
  '            ar[i] = from[i];',
  '        }',
  '    }',
  '    return to.concat(ar || Array.prototype.slice.call(from));',
  '};'
].join('\n');
const SPREAD_SHARED = 'var __spreadArray = __formulaClipSpreadArray;';
// Rest parameters, written out by TypeScript as a copy of `arguments`.
const REST_COPY = /function( \w+)? ?\(\) \{\n\s*var (\w+) = \[\];\n\s*for \(var (\w+) = 0; \3 < arguments\.length; \3\+\+\) \{\n\s*\2\[\3\] = arguments\[\3\];\n\s*\}/g;
const HELPERS = `
function __formulaClipArrayCursor(o) { this.o = o; this.k = 0; this.value = void 0; this.done = false; }
__formulaClipArrayCursor.prototype.next = function () {
  if (this.k < this.o.length) { this.value = this.o[this.k++]; } else { this.value = void 0; this.done = true; }
  return this;
};
function __formulaClipSpreadArray(to, from, pack) {
  if (Array.isArray(from)) return to.concat(from);
  if (pack || pack === void 0) for (var i = 0, l = from.length, ar; i < l; i++) {
    if (ar || !(i in from)) {
      if (!ar) ar = Array.prototype.slice.call(from, 0, i);
      ar[i] = from[i];
    }
  }
  return to.concat(ar || Array.prototype.slice.call(from));
}`;
const rewrites = {values: 0, read: 0, spread: 0, rest: 0};
const arrayHelpers = {
  name: 'array-helpers',
  setup(build) {
    build.onLoad({filter: /[\\/]mathjax-full[\\/]js[\\/].*\.js$/}, async args => {
      let contents = withoutUseStrict((await fs.readFile(args.path, 'utf8')).replace(/\r\n/g, '\n'));
      contents = contents
        .replace(VALUES_HELPER, () => (rewrites.values++, VALUES_HELPER + VALUES_FAST_PATH))
        .replace(READ_HELPER, () => (rewrites.read++, READ_HELPER + READ_FAST_PATH))
        .replace(SPREAD_HELPER, () => (rewrites.spread++, SPREAD_SHARED))
        .replace(REST_COPY, (_, name, rest) => (rewrites.rest++, `function${name || ''}(...${rest}) {`));
      return {contents, loader: 'js'};
    });
    build.onLoad({filter: /[\\/]mhchemparser[\\/].*\.js$/}, async args => {
      return {contents: withoutUseStrict(await fs.readFile(args.path, 'utf8')), loader: 'js'};
    });
  }
};

// The host compiles the bundle with property lookup caches (see
// tex_script.cpp). Qt 6.4's cache for assignments reports a failure when an
// inherited setter adds a property to the object it sets (MathJax's `env` on
// parser stack items does), and strict code turns that report into a
// TypeError although the value was stored. Sloppy code ignores the report, so
// the TypeScript output, which states "use strict" only by convention, runs
// sloppy. A module whose text starts differently keeps its directive, and the
// build checks below notice.
const USE_STRICT = /^"use strict";\r?\n/;
function withoutUseStrict(contents) {
  return contents.replace(USE_STRICT, '');
}

const result = await esbuild.build({
  entryPoints: [path.join(here, 'src', 'entry.js')],
  outfile: output,
  bundle: true,
  format: 'iife',
  target: 'es2015',
  platform: 'neutral',
  mainFields: ['main'],
  minify: true,
  legalComments: 'none',
  // QJSEngine in Qt 6.4 has no globalThis.
  banner: {js: "var globalThis = typeof globalThis !== 'undefined' ? globalThis : Function('return this')();" + HELPERS},
  plugins: [flatAttributes, arrayHelpers, unicodeClasses],
  metafile: true,
  logLevel: 'warning'
});

const inputs = Object.keys(result.metafile.inputs);
if (!inputs.some(name => name.endsWith(path.join('src', 'flat_attributes.js')))) {
  console.error('build.mjs: the flat attribute store was not bundled; did MathJax move Attributes.js?');
  process.exit(1);
}
if (inputs.some(name => path.resolve(name) === mathjaxAttributes)) {
  console.error('build.mjs: MathJax\'s own Attributes.js slipped into the bundle');
  process.exit(1);
}
// Each rewrite must still find what it rewrites in MathJax's modules.
for (const [name, count] of Object.entries(rewrites)) {
  if (count === 0) {
    console.error(`build.mjs: the ${name} helper rewrite matched nothing; did TypeScript's output change?`);
    process.exit(1);
  }
}
const bundled = await fs.readFile(output, 'utf8');
if (/["']use strict["']/.test(bundled)) {
  console.error('build.mjs: a "use strict" directive slipped into the bundle; Qt 6.4 would throw ' +
                'spurious TypeErrors from strict assignments (see withoutUseStrict)');
  process.exit(1);
}
if (metafileOutput) {
  await fs.writeFile(metafileOutput, JSON.stringify(result.metafile, null, 1) + '\n');
}
