// Faster symbol lookup for the TeX parser.
//
// For every character, delimiter, macro and environment name it meets, the
// parser asks the maps that the configured packages registered for that kind
// of symbol, one after the other in priority order, until one of them takes
// it: some twenty maps, two or three calls each, per token. The maps that
// packages fill in while they are configured never change afterwards, so
// which of them can take a given symbol is worked out once and remembered.
// The maps that formulas themselves fill in (\def, \newcommand and friends)
// are asked every time, in their place in the order, so a definition still
// shadows the standard command it redefines.

import {SubHandler} from 'mathjax-full/js/input/tex/MapHandler.js';
import {AbstractParseMap, DelimiterMap} from 'mathjax-full/js/input/tex/SymbolMap.js';

// Symbols remembered per kind before the memory starts afresh: far more
// than the distinct commands of any session, and a bound on what a flood of
// made-up command names can cost.
const REMEMBERED_SYMBOLS = 4096;

let variableMaps = null;
// Counts changes to the maps that are otherwise fixed, so that what was
// remembered about them is never stale.
let fixedMapsVersion = 0;

const addToMap = AbstractParseMap.prototype.add;
AbstractParseMap.prototype.add = function (symbol, object) {
  if (!variableMaps || !variableMaps.has(this)) {
    fixedMapsVersion++;
  }
  return addToMap.call(this, symbol, object);
};
const removeFromMap = AbstractParseMap.prototype.remove;
AbstractParseMap.prototype.remove = function (symbol) {
  if (!variableMaps || !variableMaps.has(this)) {
    fixedMapsVersion++;
  }
  return removeFromMap.call(this, symbol);
};

// A delimiter map stores its entries with their backslash, but is asked for
// them without it.
function mayParse(map, symbol) {
  return map instanceof DelimiterMap ? map.contains('\\' + symbol) : map.contains(symbol);
}

function mayContain(map, symbol) {
  return map.contains(symbol);
}

function knownMaps(handler) {
  const items = handler._configuration.items;
  let known = handler.formulaClipKnownMaps;
  if (!known || known.count !== items.length || known.version !== fixedMapsVersion) {
    known = handler.formulaClipKnownMaps = {
      count: items.length,
      version: fixedMapsVersion,
      maps: items.map(entry => entry.item),
      parse: new Map(),
      contain: new Map()
    };
  }
  return known;
}

// The maps, in priority order, that may take the symbol: the variable ones
// and the fixed ones that hold it.
function candidates(handler, symbol, memory, test) {
  const known = knownMaps(handler);
  const remembered = known[memory];
  let maps = remembered.get(symbol);
  if (maps === undefined) {
    maps = known.maps.filter(map => variableMaps.has(map) || test(map, symbol));
    if (remembered.size >= REMEMBERED_SYMBOLS) {
      remembered.clear();
    }
    remembered.set(symbol, maps);
  }
  return maps;
}

const parseEveryMap = SubHandler.prototype.parse;
SubHandler.prototype.parse = function (input) {
  if (!variableMaps) {
    return parseEveryMap.call(this, input);
  }
  const maps = candidates(this, input[1], 'parse', mayParse);
  for (let i = 0; i < maps.length; i++) {
    const result = maps[i].parse(input);
    if (result) {
      return result;
    }
  }
  Array.from(this._fallback)[0].item(input[0], input[1]);
};

const applicableOfEveryMap = SubHandler.prototype.applicable;
SubHandler.prototype.applicable = function (symbol) {
  if (!variableMaps) {
    return applicableOfEveryMap.call(this, symbol);
  }
  const maps = candidates(this, symbol, 'contain', mayContain);
  for (let i = 0; i < maps.length; i++) {
    if (maps[i].contains(symbol)) {
      return maps[i];
    }
  }
  return null;
};

// Starts remembering, once the packages are configured: `maps` are the ones
// that formulas fill in.
export function rememberSymbolLookups(maps) {
  variableMaps = new Set(maps);
  fixedMapsVersion++;
}
