// Bundles src/entry.js into one script that QJSEngine can evaluate.
// Usage: node build.mjs <output.js>
import * as esbuild from 'esbuild';
import fs from 'node:fs/promises';
import path from 'node:path';
import {fileURLToPath} from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const output = process.argv[2];
if (!output) {
  console.error('usage: node build.mjs <output.js>');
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

// TypeScript's ES5 helpers walk arrays through the iterator protocol for every
// for-of loop and destructuring; in Qt 6.4's engine that costs far more than
// indexing. Arrays take a direct path; everything else keeps the original.
const VALUES_HELPER = 'var __values = (this && this.__values) || function(o) {';
const READ_HELPER = 'var __read = (this && this.__read) || function (o, n) {';
const arrayHelpers = {
  name: 'array-helpers',
  setup(build) {
    build.onLoad({filter: /[\\/]mathjax-full[\\/]js[\\/].*\.js$/}, async args => {
      let contents = await fs.readFile(args.path, 'utf8');
      contents = withoutUseStrict(contents)
        .replace(VALUES_HELPER, VALUES_HELPER +
          ' if (Array.isArray(o)) { var k = 0; return {next: function () {' +
          ' return k < o.length ? {value: o[k++], done: false} : {value: void 0, done: true}; }}; }')
        // Destructuring reads the first n elements: the array itself serves.
        .replace(READ_HELPER, READ_HELPER + ' if (Array.isArray(o)) return o;');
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
  banner: {js: "var globalThis = typeof globalThis !== 'undefined' ? globalThis : Function('return this')();"},
  plugins: [flatAttributes, arrayHelpers],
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
const bundled = await fs.readFile(output, 'utf8');
if (/["']use strict["']/.test(bundled)) {
  console.error('build.mjs: a "use strict" directive slipped into the bundle; Qt 6.4 would throw ' +
                'spurious TypeErrors from strict assignments (see withoutUseStrict)');
  process.exit(1);
}
