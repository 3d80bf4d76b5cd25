// One <text> per character cluster. MathJax places text one code point at a
// time, and each code point its fonts lack becomes a <text> of its own, so a
// base and its combining mark, an emoji and its skin tone, or the members of
// an emoji sequence (👨‍👩‍👧) or a flag were drawn apart, each without the other.
// Where a cluster holds such a character, the whole cluster is measured and
// drawn as one <text>; clusters MathJax draws entirely from its fonts stay as
// they were.
//
// The character classes come from the build (build.mjs asks node's Unicode
// tables), as Qt 6.4's regular expressions know no Unicode properties.
import {EXTEND, PICTOGRAPHIC} from 'formulaclip:unicode-classes';
import {SVGTextNode} from 'mathjax-full/js/output/svg/Wrappers/TextNode.js';

const ZWJ = 0x200D;

function inRanges(ranges, c) {
  let low = 0;
  let high = ranges.length - 1;
  while (low <= high) {
    const middle = (low + high) >> 1;
    if (c < ranges[middle][0]) {
      high = middle - 1;
    } else if (c > ranges[middle][1]) {
      low = middle + 1;
    } else {
      return true;
    }
  }
  return false;
}

const isRegionalIndicator = c => c >= 0x1F1E6 && c <= 0x1F1FF;

// Extended grapheme clusters, simplified: a base, then marks, joiners,
// modifiers and variation selectors; a joiner binds the pictograph after it;
// regional indicators pair up.
export function clusters(chars) {
  const out = [];
  let current = null;
  let pairedIndicator = false;
  for (let i = 0; i < chars.length; i++) {
    const c = chars[i];
    const previous = i > 0 ? chars[i - 1] : -1;
    const joins = current !== null && (
      inRanges(EXTEND, c) ||
      (previous === ZWJ && inRanges(PICTOGRAPHIC, c)) ||
      (isRegionalIndicator(c) && isRegionalIndicator(previous) && !pairedIndicator));
    if (joins) {
      current.push(c);
      pairedIndicator = isRegionalIndicator(c) && !pairedIndicator;
    } else {
      current = [c];
      out.push(current);
      pairedIndicator = false;
    }
  }
  return out;
}

function isUnknown(wrapper, variant, c) {
  return !!wrapper.getVariantChar(variant, c)[3].unknown;
}

// The text node's clusters, or null when each code point may be placed alone
// (a cluster of one, or one MathJax draws from its own fonts).
function joinedClusters(wrapper, text, variant) {
  if (variant === '-explicitFont' || text.length < 2) {
    return null;
  }
  const units = clusters(wrapper.remappedText(text, variant));
  let joined = false;
  for (let i = 0; i < units.length && !joined; i++) {
    const unit = units[i];
    joined = unit.length > 1 && unit.some(c => isUnknown(wrapper, variant, c));
  }
  return joined ? units : null;
}

function asUnknownText(wrapper, variant, unit) {
  return unit.length > 1 && unit.some(c => isUnknown(wrapper, variant, c));
}

const computeBBox = SVGTextNode.prototype.computeBBox;
SVGTextNode.prototype.computeBBox = function (bbox, recompute = false) {
  const variant = this.parent.variant;
  const units = joinedClusters(this, this.node.getText(), variant);
  if (!units) {
    return computeBBox.call(this, bbox, recompute);
  }
  bbox.empty();
  for (const unit of units) {
    const parts = asUnknownText(this, variant, unit)
      ? [this.jax.measureText(String.fromCodePoint(...unit), variant)]
      : unit.map(c => {
        const [h, d, w, data] = this.getVariantChar(variant, c);
        return data.unknown ? this.jax.measureText(String.fromCodePoint(c), variant) : {w, h, d, data};
      });
    for (const part of parts) {
      bbox.w += part.w;
      bbox.h = Math.max(bbox.h, part.h);
      bbox.d = Math.max(bbox.d, part.d);
      const data = part.data || {};
      bbox.ic = data.ic || 0;
      bbox.sk = data.sk || 0;
      bbox.dx = data.dx || 0;
    }
  }
  if (units.length > 1) {
    bbox.sk = 0;
  }
  bbox.clean();
};

const toSVG = SVGTextNode.prototype.toSVG;
SVGTextNode.prototype.toSVG = function (parent) {
  const variant = this.parent.variant;
  const units = joinedClusters(this, this.node.getText(), variant);
  if (!units) {
    toSVG.call(this, parent);
    return;
  }
  if (this.parent.childNodes.length > 1) {
    parent = this.element = this.adaptor.append(parent, this.svg('g', {'data-mml-node': 'text'}));
  }
  let x = 0;
  for (const unit of units) {
    if (asUnknownText(this, variant, unit)) {
      const string = String.fromCodePoint(...unit);
      const text = this.adaptor.append(parent, this.jax.unknownText(string, variant));
      this.place(x, 0, text);
      x += this.jax.measureTextNodeWithCache(text, string, variant).w;
    } else {
      for (const c of unit) {
        x += this.placeChar(c, x, 0, parent, variant);
      }
    }
  }
};
