// MathJax 3 set up for Formula Clip: TeX in, one SVG document out, no browser.
//
// The bundle defines one global, FormulaClipTex, with typeset(latex). The
// host may define formulaClipHost.measureText(text, family, italic, bold)
// returning [width, ascent, descent] in ems of that font, so that characters
// outside MathJax's fonts are spaced the way the host will draw them.

// First, so that MathJax's modules run on a repaired engine.
import './engine_repairs.js';
// Before the TeX input jax, which builds the base package's command map.
import './rule_colour.js';
import {mathjax} from 'mathjax-full/js/mathjax.js';
import {TeX} from 'mathjax-full/js/input/tex.js';
import {SVG} from 'mathjax-full/js/output/svg.js';
import {liteAdaptor} from 'mathjax-full/js/adaptors/liteAdaptor.js';
import {RegisterHTMLHandler} from 'mathjax-full/js/handlers/html.js';
import TexError from 'mathjax-full/js/input/tex/TexError.js';
import {MapHandler} from 'mathjax-full/js/input/tex/MapHandler.js';
import NewcommandUtil from 'mathjax-full/js/input/tex/newcommand/NewcommandUtil.js';
import {SVGmtable} from 'mathjax-full/js/output/svg/Wrappers/mtable.js';

import 'mathjax-full/js/input/tex/base/BaseConfiguration.js';
import 'mathjax-full/js/input/tex/ams/AmsConfiguration.js';
import 'mathjax-full/js/input/tex/amscd/AmsCdConfiguration.js';
import 'mathjax-full/js/input/tex/bbox/BboxConfiguration.js';
import 'mathjax-full/js/input/tex/boldsymbol/BoldsymbolConfiguration.js';
import 'mathjax-full/js/input/tex/braket/BraketConfiguration.js';
import 'mathjax-full/js/input/tex/cancel/CancelConfiguration.js';
import 'mathjax-full/js/input/tex/cases/CasesConfiguration.js';
import 'mathjax-full/js/input/tex/centernot/CenternotConfiguration.js';
import 'mathjax-full/js/input/tex/color/ColorConfiguration.js';
import 'mathjax-full/js/input/tex/colortbl/ColortblConfiguration.js';
import 'mathjax-full/js/input/tex/enclose/EncloseConfiguration.js';
import 'mathjax-full/js/input/tex/extpfeil/ExtpfeilConfiguration.js';
import 'mathjax-full/js/input/tex/gensymb/GensymbConfiguration.js';
import 'mathjax-full/js/input/tex/mathtools/MathtoolsConfiguration.js';
import 'mathjax-full/js/input/tex/mhchem/MhchemConfiguration.js';
import 'mathjax-full/js/input/tex/newcommand/NewcommandConfiguration.js';
import 'mathjax-full/js/input/tex/textcomp/TextcompConfiguration.js';
import 'mathjax-full/js/input/tex/unicode/UnicodeConfiguration.js';
import 'mathjax-full/js/input/tex/upgreek/UpgreekConfiguration.js';
import 'mathjax-full/js/input/tex/verb/VerbConfiguration.js';

import './clusters.js';
import {flattenNestedSvg} from './nested_svg.js';
import {serializeSvg} from './serialize.js';
import {rememberSymbolLookups} from './symbol_lookup.js';
import {applyMathJaxStyles} from './stylesheet.js';

// Notation a recognised formula may use. Left out: noerrors and noundefined
// (they would hide the parser's messages), require and autoload (there is no
// loader), setoptions, html, action and physics (they change settings,
// attach browser behaviour, or redefine standard commands).
const PACKAGES = [
  'base', 'ams', 'amscd', 'bbox', 'boldsymbol', 'braket', 'cancel', 'cases', 'centernot',
  'color', 'colortbl', 'enclose', 'extpfeil', 'gensymb', 'mathtools', 'mhchem', 'newcommand',
  'textcomp', 'unicode', 'upgreek', 'verb'
];

// MathJax measures absolute units at 96 px per inch of `em` px each. With this
// em an inch is 72.27 / 10 ems: ten TeX points make one font size, whatever the
// font size, so the picture (in em units) never depends on it.
const EM = 96 / 7.227;
const EX = EM / 2;
const CONTAINER_WIDTH = 1000 * EM;
const LINE_WIDTH = 1000000;

const EXPANSION_LIMIT_IDS = ['MaxMacroSub1', 'MaxMacroSub2', 'MaxBufferSize'];
const EXPANSION_LIMIT_MESSAGE =
  'Too many expansions: infinite loop or need to increase maxExpand setting';

const adaptor = liteAdaptor();
RegisterHTMLHandler(adaptor);

const tex = new TeX({
  packages: PACKAGES,
  maxMacros: 1000,
  // Rethrow, so that a rejected formula is a failure with an id and a
  // message instead of a red error box drawn as if it were the formula.
  formatError: (_jax, error) => {
    throw error;
  },
  mathtools: {'allow-mathtoolsset': false}
});
const svg = new SVG({fontCache: 'none'});
const html = mathjax.document('', {InputJax: tex, OutputJax: svg});

// Labelled equations (\tag) come out as a 100%-wide picture whose parts are
// placed by the browser through nested viewports. There is no container here:
// lay the labels out beside the table at the distance MathJax reserves for them.
const percentageWidth = SVGmtable.prototype.getPercentageWidth;
SVGmtable.prototype.getPercentageWidth = function () {
  if (!this.isTop) {
    percentageWidth.call(this);
  }
};
SVGmtable.prototype.topTable = function (node, labels, side) {
  const {w, L, R} = this.getBBox();
  const W = L + (this.pWidth || w) + R;
  const labelWidth = this.getTableData().L;
  this.adaptor.removeAttribute(labels, 'transform');
  this.place(side === 'left' ? -L : W - L - labelWidth, 0, labels);
  this.adaptor.append(node, labels);
};

// Characters missing from MathJax's fonts are drawn as <text> by the host;
// its metrics, not MathJax's guess of 0.6 em per character, give their width.
const guessTextSize = svg.measureTextNode.bind(svg);
svg.measureTextNode = function (text) {
  const host = globalThis.formulaClipHost;
  if (!host || typeof host.measureText !== 'function') {
    return guessTextSize(text);
  }
  const size = parseFloat(adaptor.getAttribute(text, 'font-size')) / 1000;
  const m = host.measureText(adaptor.textContent(text),
                             adaptor.getAttribute(text, 'font-family') || 'serif',
                             adaptor.getAttribute(text, 'font-style') === 'italic',
                             adaptor.getAttribute(text, 'font-weight') === 'bold');
  return {w: m[0] * size, h: m[1] * size, d: m[2] * size};
};

// The symbol maps that \def and friends fill, as the parser consults them.
// (The newcommand package sets itself up once per package that depends on
// it, so there are several maps of each name, not one.)
function definitionMaps() {
  const names = [NewcommandUtil.NEW_COMMAND, NewcommandUtil.NEW_ENVIRONMENT,
                 NewcommandUtil.NEW_DELIMITER, 'ams-declare-ops', 'mathtools-paired-delims'];
  const maps = new Set();
  const subHandlers = tex.parseOptions.handlers.map;
  if (!(subHandlers instanceof Map)) {
    throw new Error('MathJax no longer keeps its symbol maps where this bundle expects them');
  }
  for (const handler of subHandlers.values()) {
    for (const {item} of handler._configuration) {
      if (names.indexOf(item.name) >= 0 && item.map instanceof Map) {
        maps.add(item);
      }
    }
  }
  for (const name of names) {
    const registered = MapHandler.getMap(name);
    if (registered && registered.map instanceof Map) {
      maps.add(registered);
    }
  }
  return Array.from(maps);
}

let definitions = null;

// \def, \newcommand, \newenvironment, \let, \DeclareMathOperator,
// \DeclarePairedDelimiter, \definecolor and \newtagform
// change the input jax itself. Each formula stands alone, so forget them.
function forgetDefinitions() {
  if (!definitions) {
    definitions = definitionMaps();
    rememberSymbolLookups(definitions);
  }
  for (const symbols of definitions) {
    symbols.map.clear();
  }
  const color = tex.parseOptions.packageData.get('color');
  if (color && color.model && color.model.userColors) {
    color.model.userColors.clear();
  }
  const tags = tex.parseOptions.tags;
  if (tags && tags.mtFormats) {
    tags.mtFormats.clear();
    tags.mtCurrent = null;
  }
  tex.reset();
}

function describe(error) {
  if (error instanceof Error) {
    return error.name + ': ' + error.message;
  }
  return String(error);
}

function parseFailure(error) {
  if (error instanceof TexError) {
    const message = EXPANSION_LIMIT_IDS.indexOf(error.id) >= 0 ? EXPANSION_LIMIT_MESSAGE : error.message;
    return {failure: 'parse', id: error.id, message};
  }
  return {failure: 'parseOther', message: describe(error)};
}

function finite(...values) {
  return values.every(v => typeof v === 'number' && isFinite(v));
}

function typeset(latex) {
  forgetDefinitions();
  const math = new html.options.MathItem(String(latex), tex, true);
  math.start.node = adaptor.body(html.document);
  math.setMetrics(EM, EX, CONTAINER_WIDTH, LINE_WIDTH, 1);
  try {
    math.compile(html);
  } catch (error) {
    return parseFailure(error);
  }
  let root;
  try {
    math.typeset(html);
    root = adaptor.firstChild(math.typesetRoot);
    const box = String(adaptor.getAttribute(root, 'viewBox') || '').split(/\s+/).map(Number);
    if (box.length !== 4 || !finite(...box)) {
      return {failure: 'build', message: 'The formula has no finite size (' +
              adaptor.getAttribute(root, 'viewBox') + ')'};
    }
    flattenNestedSvg(adaptor, root);
    applyMathJaxStyles(adaptor, root);
    for (const name of ['width', 'height', 'style', 'role', 'focusable', 'preserveAspectRatio']) {
      adaptor.removeAttribute(root, name);
    }
    return {
      svg: serializeSvg(adaptor, root),
      x: box[0], y: box[1], width: box[2], height: box[3]
    };
  } catch (error) {
    return {failure: 'buildOther', message: describe(error)};
  }
}

globalThis.FormulaClipTex = {
  typeset,
  mathjaxVersion: mathjax.version
};
