// MathJax's SVG output leaves part of its look to a CSS stylesheet that a
// browser applies. Qt Svg has no stylesheet, so the same values become
// attributes here.

// Glyph outlines get a 3-unit stroke (path[data-c]). Set on the root group,
// it also reaches rules and bars, 1.5 units each side: too little to see.
// MathJax's own root group has no stroke width, so nothing else is stroked:
// <text> (characters its fonts lack) and the background of \colorbox take
// stroke="none" here, or the glyph stroke would reach them too, and Qt Svg
// magnifies a stroke on <text> by the font size over 100.
const GLYPH_STROKE = '3';
// Table rules and frames (line[data-line], rect[data-frame]).
const TABLE_LINE = '70';

function hasClass(adaptor, node, name) {
  return String(adaptor.getAttribute(node, 'class') || '').split(/\s+/).indexOf(name) >= 0;
}

function styleTableLine(adaptor, node) {
  if (!adaptor.hasAttribute(node, 'stroke-width')) {
    adaptor.setAttribute(node, 'stroke-width', TABLE_LINE);
  }
  adaptor.setAttribute(node, 'fill', 'none');
  if (hasClass(adaptor, node, 'mjx-dashed')) {
    adaptor.setAttribute(node, 'stroke-dasharray', '140');
  } else if (hasClass(adaptor, node, 'mjx-dotted')) {
    adaptor.setAttribute(node, 'stroke-linecap', 'round');
    adaptor.setAttribute(node, 'stroke-dasharray', '0,140');
  }
}

function visit(adaptor, node) {
  const kind = adaptor.kind(node);
  if ((kind === 'line' && adaptor.hasAttribute(node, 'data-line')) ||
      (kind === 'rect' && adaptor.hasAttribute(node, 'data-frame'))) {
    styleTableLine(adaptor, node);
  } else if (kind === 'text' || (kind === 'rect' && adaptor.hasAttribute(node, 'data-bgcolor'))) {
    adaptor.setAttribute(node, 'stroke', 'none');
  }
  const children = adaptor.childNodes(node);
  for (let i = 0; i < children.length; i++) {
    const childKind = adaptor.kind(children[i]);
    if (childKind !== '#text' && childKind !== '#comment') {
      visit(adaptor, children[i]);
    }
  }
}

// root is the <svg>; its first child is the group that carries the colours.
export function applyMathJaxStyles(adaptor, root) {
  const group = adaptor.firstChild(root);
  if (group && adaptor.kind(group) === 'g') {
    adaptor.setAttribute(group, 'stroke-width', GLYPH_STROKE);
  }
  visit(adaptor, root);
}
