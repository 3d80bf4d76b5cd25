// Writes the Debian package's copyright file (machine-readable, DEP-5) from
// packaging/copyright.in and the npm packages that esbuild really put into
// the typesetter's bundle, as its metafile records them: one stanza per
// package with its version, the copyright lines of its licence file and of
// the modules bundled (or, for MathJax, whose compiled modules lost their
// headers, of their TypeScript sources), and its licence. A package under a
// licence the template does not spell out brings its own licence text.
//
// Fails when a bundled package has no licence file or no copyright line, or
// when the AppStream project_license does not name exactly the licences
// that the copyright file lists, so that neither can fall behind the bundle.
//
//   node copyright.mjs --source-dir DIR --bundle-dir DIR --metafile FILE \
//        --template FILE --license FILE --metainfo FILE --output FILE
import fs from 'node:fs';
import path from 'node:path';

const options = {};
for (let i = 2; i < process.argv.length; i += 2) {
  options[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
}
for (const name of ['source-dir', 'bundle-dir', 'metafile', 'template', 'license', 'metainfo', 'output']) {
  if (!options[name]) fail(`--${name} is missing`);
}

function fail(message) {
  console.error(`copyright.mjs: ${message}`);
  process.exit(1);
}

const sourceDir = path.resolve(options['source-dir']);
const bundleDir = path.resolve(options['bundle-dir']);
const metafile = JSON.parse(fs.readFileSync(options.metafile, 'utf8'));

// The package a bundled file belongs to: the folder after the last
// node_modules, with its scope.
function packageRootOf(file) {
  const parts = file.split(path.sep);
  const at = parts.lastIndexOf('node_modules');
  if (at < 0) return null;
  const length = parts[at + 1].startsWith('@') ? 3 : 2;
  return parts.slice(0, at + length).join(path.sep);
}

const packages = new Map();  // root -> bundled files
function addPackage(root) {
  if (!packages.has(root)) packages.set(root, []);
  return packages.get(root);
}
for (const input of Object.keys(metafile.inputs)) {
  const file = path.resolve(bundleDir, input);
  const root = packageRootOf(file);
  if (root) {
    addPackage(root).push(file);
  } else if (path.relative(sourceDir, file).startsWith('..')) {
    fail(`${file} is bundled, but belongs neither to the project nor to an npm package`);
  }
}
// esbuild writes its own small module loader into every bundle.
addPackage(path.join(bundleDir, 'node_modules', 'esbuild'));

const COPYRIGHT = /copyright\s+(?:\(c\)\s*|©\s*)?(\d{4}(?:\s*[-,]\s*\d{4})*\b.*)$/i;
function copyrightLines(text) {
  const lines = [];
  for (const line of text.split('\n')) {
    const match = line.match(COPYRIGHT);
    if (match) lines.push(match[1].replace(/\s*\*\/\s*$/, '').trim());
  }
  return lines;
}

function licenceFileOf(root) {
  const names = fs.readdirSync(root).filter(name => /^(licen[cs]e|copying)(\.(md|txt))?$/i.test(name));
  if (names.length === 0) fail(`${root} has no licence file`);
  return path.join(root, names.sort()[0]);
}

// Compares licence texts without their copyright lines, title and layout.
function licenceBody(text) {
  return text.split('\n')
    .filter(line => !/copyright/i.test(line) && !/^\s*(the\s+)?mit license(\s*\(mit\))?\s*$/i.test(line))
    .join(' ').replace(/\s+/g, ' ').trim().toLowerCase();
}

// A paragraph's continuation lines: indented, an empty line as " .".
function continuation(text) {
  return text.replace(/\r\n/g, '\n').trim().split('\n')
    .map(line => line.trimEnd() === '' ? ' .' : ' ' + line.trimEnd())
    .join('\n');
}

const ownLicence = fs.readFileSync(options.license, 'utf8');
const stanzas = [];
for (const root of [...packages.keys()].sort()) {
  const manifest = JSON.parse(fs.readFileSync(path.join(root, 'package.json'), 'utf8'));
  const licence = typeof manifest.license === 'string' ? manifest.license : manifest.license?.type;
  if (!licence) fail(`${manifest.name} names no licence in its package.json`);
  const licenceFile = licenceFileOf(root);
  const licenceText = fs.readFileSync(licenceFile, 'utf8');

  const holders = new Set(copyrightLines(licenceText));
  for (const file of packages.get(root)) {
    for (const line of copyrightLines(fs.readFileSync(file, 'utf8'))) holders.add(line);
    const inPackage = path.relative(root, file).split(path.sep);
    if (inPackage[0] !== 'js') continue;
    const typescript = path.join(root, 'ts', ...inPackage.slice(1)).replace(/\.js$/, '.ts');
    if (fs.existsSync(typescript)) {
      for (const line of copyrightLines(fs.readFileSync(typescript, 'utf8'))) holders.add(line);
    }
  }
  if (holders.size === 0) fail(`no copyright line in ${manifest.name}'s licence file or bundled modules`);

  let licenceField;
  if (licence === 'Apache-2.0') {
    if (!/Apache License\s+Version 2\.0/.test(licenceText)) {
      fail(`${manifest.name} says Apache-2.0, but ${licenceFile} is not that licence`);
    }
    licenceField = 'License: Apache-2.0';
  } else if (licence === 'MIT' && licenceBody(licenceText) === licenceBody(ownLicence)) {
    licenceField = 'License: MIT';
  } else {
    licenceField = `License: ${licence}\n${continuation(licenceText)}`;
  }

  const bundled = packages.get(root).length;
  const comment = bundled > 0
    ? `${manifest.name} ${manifest.version} from npm: ${bundled === 1 ? 'one of its modules is' : `${bundled} of its modules are`} in the typesetter's bundle.`
    : `${manifest.name} ${manifest.version} from npm: the module loader that it writes into the typesetter's bundle.`;
  const notice = fs.readdirSync(root).find(name => /^notice(\.(md|txt))?$/i.test(name));
  stanzas.push([
    `Files: ${path.relative(sourceDir, root).split(path.sep).join('/')}/*`,
    `Copyright: ${[...holders].sort().join('\n ')}`,
    licenceField,
    `Comment: ${comment}` + (notice ? `\n Its NOTICE file:\n .\n${continuation(fs.readFileSync(path.join(root, notice), 'utf8'))}` : '')
  ].join('\n'));
}

const ownLicenceText = ownLicence.split('\n').filter(line => !/^\s*(MIT License|Copyright\b)/.test(line)).join('\n');
const copyright = fs.readFileSync(options.template, 'utf8')
  .replace('@BUNDLED_FILES@\n', stanzas.map(stanza => stanza + '\n\n').join(''))
  .replace('@MIT_TEXT@', continuation(ownLicenceText));

const listed = new Set([...copyright.matchAll(/^License: (\S+)/gm)].map(match => match[1]));
const metainfo = fs.readFileSync(options.metainfo, 'utf8');
const projectLicence = metainfo.match(/<project_license>([^<]*)<\/project_license>/);
if (!projectLicence) fail(`${options.metainfo} has no project_license`);
const declared = new Set(projectLicence[1].split(/\s+(?:AND|OR|WITH)\s+|[()]/).map(s => s.trim()).filter(Boolean));
const missing = [...listed].filter(id => !declared.has(id));
const extra = [...declared].filter(id => !listed.has(id));
if (missing.length || extra.length) {
  fail(`project_license in ${options.metainfo} is "${projectLicence[1]}", but the copyright file lists ` +
       `${[...listed].join(', ')}` + (missing.length ? `; add ${missing.join(', ')}` : '') +
       (extra.length ? `; nothing is under ${extra.join(', ')}` : ''));
}

fs.mkdirSync(path.dirname(options.output), {recursive: true});
fs.writeFileSync(options.output, copyright);
