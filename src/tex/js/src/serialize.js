// SVG text for Qt Svg from a lite DOM tree.
//
// The lite adaptor's serializer only escapes quotes in attribute values, so a
// '<' or '&' that TeX put into an attribute made the document unreadable. This
// one escapes both contexts and leaves out what only a browser uses.

const DROPPED = /^(data-|aria-)|^(role|focusable|class|id)$/;

// Path data makes up most of the text and never needs escaping: one test
// spares Qt's engine four replace passes over every value.
const TEXT_SPECIAL = /[&<>]/;
const ATTRIBUTE_SPECIAL = /[&<>"]/;

function escapeText(text) {
  const string = String(text);
  if (!TEXT_SPECIAL.test(string)) {
    return string;
  }
  return string.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
}

function escapeAttribute(text) {
  const string = String(text);
  if (!ATTRIBUTE_SPECIAL.test(string)) {
    return string;
  }
  return escapeText(string).replace(/"/g, '&quot;');
}

// Indexed loops, not for-of: Qt 6.4's engine runs the iterator protocol slowly.
export function serializeSvg(adaptor, node) {
  const kind = adaptor.kind(node);
  if (kind === '#text') {
    return escapeText(adaptor.value(node));
  }
  if (kind === '#comment') {
    return '';
  }
  let out = '<' + kind;
  const attributes = adaptor.allAttributes(node);
  for (let i = 0; i < attributes.length; i++) {
    const name = attributes[i].name;
    if (!DROPPED.test(name)) {
      out += ' ' + name + '="' + escapeAttribute(attributes[i].value) + '"';
    }
  }
  const children = adaptor.childNodes(node);
  if (!children.length) {
    return out + '/>';
  }
  out += '>';
  for (let i = 0; i < children.length; i++) {
    out += serializeSvg(adaptor, children[i]);
  }
  return out + '</' + kind + '>';
}
