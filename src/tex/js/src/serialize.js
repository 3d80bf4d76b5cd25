// SVG text for Qt Svg from a lite DOM tree.
//
// The lite adaptor's serializer only escapes quotes in attribute values, so a
// '<' or '&' that TeX put into an attribute made the document unreadable. This
// one escapes both contexts and leaves out what only a browser uses.

const DROPPED = /^(data-|aria-)|^(role|focusable|class|id)$/;

function escapeText(text) {
  return String(text).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
}

function escapeAttribute(text) {
  return escapeText(text).replace(/"/g, '&quot;');
}

export function serializeSvg(adaptor, node) {
  const kind = adaptor.kind(node);
  if (kind === '#text') {
    return escapeText(adaptor.value(node));
  }
  if (kind === '#comment') {
    return '';
  }
  let out = '<' + kind;
  for (const {name, value} of adaptor.allAttributes(node)) {
    if (!DROPPED.test(name)) {
      out += ' ' + name + '="' + escapeAttribute(value) + '"';
    }
  }
  const children = adaptor.childNodes(node);
  if (!children.length) {
    return out + '/>';
  }
  out += '>';
  for (const child of children) {
    out += serializeSvg(adaptor, child);
  }
  return out + '</' + kind + '>';
}
