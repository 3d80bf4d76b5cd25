// Where Qt 6.4's JavaScript engine departs from the language, repaired before
// MathJax runs. Each repair tests the engine first, so node (the reference
// MathJax runs on) keeps its own built-ins and both engines run the same code.

// Array.from(string) splits the string into UTF-16 code units instead of code
// points, so MathJax saw each character above U+FFFF (𝐀 𝑎 𝔅 𝔸 𝒜, emoji) as two
// halves of a surrogate pair: it found neither in its fonts and drew two
// <text> elements of one half each ("?" on screen). MathJax splits text with
// Array.from throughout.
const arrayFrom = Array.from;

function codePoints(string) {
  const points = [];
  for (let i = 0; i < string.length; i++) {
    const unit = string.charCodeAt(i);
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < string.length) {
      const next = string.charCodeAt(i + 1);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        points.push(string.substr(i, 2));
        i++;
        continue;
      }
    }
    points.push(string.charAt(i));
  }
  return points;
}

if (arrayFrom.call(Array, '\uD835\uDC00').length !== 1) {
  Array.from = function (items, mapFn, thisArg) {
    if (typeof items === 'string' || items instanceof String) {
      const points = codePoints(String(items));
      return mapFn === undefined ? points : points.map(mapFn, thisArg);
    }
    return arrayFrom.apply(this, arguments);
  };
}

// String.prototype.split with a regular expression that can match the empty
// string returns extra empty parts. MathJax splits CSS values that way, so
// "border: 2px solid blue" lost its colour and \fcolorbox drew its frame in
// the current colour. This is the language's own algorithm, searching from
// each position instead of matching there (the same first match).
const stringSplit = String.prototype.split;

function splitByPattern(string, pattern, limit) {
  const max = limit === undefined ? 0xFFFFFFFF : limit >>> 0;
  const parts = [];
  if (max === 0) {
    return parts;
  }
  const flags = 'g' + (pattern.ignoreCase ? 'i' : '') + (pattern.multiline ? 'm' : '') +
                (pattern.unicode ? 'u' : '');
  const searcher = new RegExp(pattern.source, flags);
  if (string.length === 0) {
    searcher.lastIndex = 0;
    const match = searcher.exec(string);
    return match && match.index === 0 ? parts : [string];
  }
  let start = 0;
  let at = 0;
  while (at < string.length) {
    searcher.lastIndex = at;
    const match = searcher.exec(string);
    if (!match || match.index >= string.length) {
      break;
    }
    const end = Math.min(match.index + match[0].length, string.length);
    if (end === start) {
      at = match.index + 1;
      continue;
    }
    parts.push(string.slice(start, match.index));
    if (parts.length === max) {
      return parts;
    }
    for (let i = 1; i < match.length; i++) {
      parts.push(match[i]);
      if (parts.length === max) {
        return parts;
      }
    }
    start = end;
    at = end;
  }
  parts.push(string.slice(start));
  return parts;
}

if (stringSplit.call('a b', /((?:\S)*)/).length !== 5) {
  String.prototype.split = function (separator, limit) {
    if (separator instanceof RegExp) {
      return splitByPattern(String(this), separator, limit);
    }
    return stringSplit.call(this, separator, limit);
  };
}
