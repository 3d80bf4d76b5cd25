// Rewrites MathJax's nested <svg> elements into plain groups that Qt Svg can draw.
//
// MathJax draws the stretched middle of delimiters, long arrows and braces as a
// glyph scaled by 1.5 inside a nested <svg> whose viewport clips the glyph's
// rounded ends and side bearings away. Qt Svg 6.4 mis-handles nested <svg>
// (the whole picture comes out wrong) and has no clipPath, so each nested
// viewport becomes a transformed <g> and the glyph outlines inside it are
// clipped to the viewport geometrically.

const CURVE_STEPS = 8;

function parseNumbers(text) {
  const found = String(text || '').match(/[-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?/g);
  return found ? found.map(Number) : [];
}

function attr(adaptor, node, name) {
  const value = adaptor.getAttribute(node, name);
  return value === undefined || value === null ? '' : String(value);
}

function numberAttr(adaptor, node, name, fallback) {
  const value = attr(adaptor, node, name);
  if (value === '' || /%$/.test(value)) {
    return fallback;
  }
  const n = parseFloat(value);
  return isFinite(n) ? n : fallback;
}

// Affine transform [a, b, c, d, e, f] of a "translate(...) scale(...) matrix(...)"
// list, or null for anything else (rotate, skew), which is then left alone.
function parseTransform(text) {
  const source = String(text || '');
  const re = /(translate|scale|matrix)\s*\(([^)]*)\)/g;
  if (source.replace(re, '').replace(/[\s,]/g, '') !== '') {
    return null;
  }
  let m = [1, 0, 0, 1, 0, 0];
  let part;
  while ((part = re.exec(source)) !== null) {
    const v = parseNumbers(part[2]);
    if (part[1] === 'translate') {
      m = multiply(m, [1, 0, 0, 1, v[0] || 0, v[1] || 0]);
    } else if (part[1] === 'scale') {
      m = multiply(m, [v[0], 0, 0, v.length > 1 ? v[1] : v[0], 0, 0]);
    } else if (v.length === 6) {
      m = multiply(m, v);
    } else {
      return null;
    }
  }
  return m;
}

function multiply(m, t) {
  return [
    m[0] * t[0] + m[2] * t[1], m[1] * t[0] + m[3] * t[1],
    m[0] * t[2] + m[2] * t[3], m[1] * t[2] + m[3] * t[3],
    m[0] * t[4] + m[2] * t[5] + m[4], m[1] * t[4] + m[3] * t[5] + m[5]
  ];
}

// Outline of a glyph path as closed polygons. Font paths use only absolute
// M L H V Q T Z; anything else returns null and the path stays unclipped.
function pathToPolygons(d) {
  const tokens = String(d).match(/[A-Za-z]|[-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?/g);
  if (!tokens) {
    return [];
  }
  const polygons = [];
  let polygon = null;
  let x = 0;
  let y = 0;
  let cx = 0;
  let cy = 0;
  let lastQuad = false;
  let cmd = 'M';
  let i = 0;
  const next = () => Number(tokens[i++]);
  const quad = (x1, y1, x2, y2) => {
    for (let s = 1; s <= CURVE_STEPS; s++) {
      const t = s / CURVE_STEPS;
      const u = 1 - t;
      polygon.push([u * u * x + 2 * u * t * x1 + t * t * x2, u * u * y + 2 * u * t * y1 + t * t * y2]);
    }
    cx = x1;
    cy = y1;
    x = x2;
    y = y2;
  };
  while (i < tokens.length) {
    if (/[A-Za-z]/.test(tokens[i])) {
      cmd = tokens[i++];
    }
    if (!/[MLHVQTZ]/.test(cmd)) {
      return null;
    }
    if (cmd === 'Z') {
      polygon = null;
      lastQuad = false;
      continue;
    }
    if (i >= tokens.length || /[A-Za-z]/.test(tokens[i])) {
      return null;
    }
    if (cmd === 'M' || !polygon) {
      if (cmd === 'M') {
        x = next();
        y = next();
      }
      polygon = [[x, y]];
      polygons.push(polygon);
      if (cmd === 'M') {
        cmd = 'L';
        lastQuad = false;
        continue;
      }
    }
    switch (cmd) {
      case 'L': x = next(); y = next(); polygon.push([x, y]); lastQuad = false; break;
      case 'H': x = next(); polygon.push([x, y]); lastQuad = false; break;
      case 'V': y = next(); polygon.push([x, y]); lastQuad = false; break;
      case 'Q': {
        const x1 = next();
        const y1 = next();
        const x2 = next();
        const y2 = next();
        quad(x1, y1, x2, y2);
        lastQuad = true;
        break;
      }
      case 'T': {
        const x1 = lastQuad ? 2 * x - cx : x;
        const y1 = lastQuad ? 2 * y - cy : y;
        const x2 = next();
        const y2 = next();
        quad(x1, y1, x2, y2);
        lastQuad = true;
        break;
      }
    }
  }
  return polygons.some(p => p.some(pt => !isFinite(pt[0]) || !isFinite(pt[1]))) ? null : polygons;
}

// Sutherland-Hodgman against one axis-aligned edge. For the concave outlines of
// glyphs this may leave zero-area slivers along the edge; they fill nothing.
function clipEdge(points, inside, cross) {
  const out = [];
  for (let k = 0; k < points.length; k++) {
    const current = points[k];
    const previous = points[(k + points.length - 1) % points.length];
    const curIn = inside(current);
    const prevIn = inside(previous);
    if (curIn) {
      if (!prevIn) {
        out.push(cross(previous, current));
      }
      out.push(current);
    } else if (prevIn) {
      out.push(cross(previous, current));
    }
  }
  return out;
}

function clipToRect(points, r) {
  const atX = (x) => (p, q) => [x, p[1] + (q[1] - p[1]) * (x - p[0]) / (q[0] - p[0])];
  const atY = (y) => (p, q) => [p[0] + (q[0] - p[0]) * (y - p[1]) / (q[1] - p[1]), y];
  let pts = points;
  pts = clipEdge(pts, p => p[0] >= r.x0, atX(r.x0));
  pts = clipEdge(pts, p => p[0] <= r.x1, atX(r.x1));
  pts = clipEdge(pts, p => p[1] >= r.y0, atY(r.y0));
  pts = clipEdge(pts, p => p[1] <= r.y1, atY(r.y1));
  return pts;
}

function fixed(n) {
  const s = (Math.round(n * 10) / 10).toFixed(1);
  return s.replace(/\.0$/, '').replace(/^-0$/, '0');
}

function polygonsToPath(polygons) {
  return polygons
    .filter(p => p.length >= 3)
    .map(p => 'M' + p.map(pt => fixed(pt[0]) + ' ' + fixed(pt[1])).join('L') + 'Z')
    .join('');
}

// Replaces a path child (with its own transform) by its outline clipped to `clip`,
// in the coordinates of the nested viewport's content. Returns false when the
// path cannot be read, so the caller keeps it as it was.
function clipPathChild(adaptor, path, clip) {
  const m = parseTransform(attr(adaptor, path, 'transform'));
  const polygons = m && pathToPolygons(attr(adaptor, path, 'd'));
  if (!polygons) {
    return false;
  }
  const clipped = polygons.map(poly => clipToRect(
    poly.map(([px, py]) => [m[0] * px + m[2] * py + m[4], m[1] * px + m[3] * py + m[5]]), clip));
  adaptor.setAttribute(path, 'd', polygonsToPath(clipped));
  adaptor.removeAttribute(path, 'transform');
  return true;
}

// The viewport of a nested svg expressed as a transform of its content and the
// part of the content that shows (SVG 1.1 viewBox and preserveAspectRatio).
function viewportOf(adaptor, svg) {
  const x = numberAttr(adaptor, svg, 'x', 0);
  const y = numberAttr(adaptor, svg, 'y', 0);
  const box = parseNumbers(attr(adaptor, svg, 'viewBox'));
  const width = numberAttr(adaptor, svg, 'width', NaN);
  const height = numberAttr(adaptor, svg, 'height', NaN);
  if (box.length !== 4 || !(box[2] > 0) || !(box[3] > 0) || !(width >= 0) || !(height >= 0)) {
    return {transform: [1, 0, 0, 1, x, y], clip: null};
  }
  const [vx, vy, vw, vh] = box;
  const par = attr(adaptor, svg, 'preserveAspectRatio') || 'xMidYMid meet';
  let sx = width / vw;
  let sy = height / vh;
  let ax = 0;
  let ay = 0;
  if (!/^\s*none/.test(par)) {
    const s = /slice/.test(par) ? Math.max(sx, sy) : Math.min(sx, sy);
    const align = (/x(Min|Mid|Max)Y(Min|Mid|Max)/.exec(par) || [null, 'Mid', 'Mid']);
    const factor = {Min: 0, Mid: 0.5, Max: 1};
    ax = (width - vw * s) * factor[align[1]];
    ay = (height - vh * s) * factor[align[2]];
    sx = sy = s;
  }
  const tx = x + ax - vx * sx;
  const ty = y + ay - vy * sy;
  return {
    transform: [sx, 0, 0, sy, tx, ty],
    clip: {x0: (x - tx) / sx, x1: (x + width - tx) / sx, y0: (y - ty) / sy, y1: (y + height - ty) / sy}
  };
}

function matrixText(m) {
  if (m[0] === 1 && m[1] === 0 && m[2] === 0 && m[3] === 1) {
    return (m[4] || m[5]) ? `translate(${fixed(m[4])},${fixed(m[5])})` : '';
  }
  return `matrix(${m.map(v => Math.round(v * 1e6) / 1e6).join(' ')})`;
}

export function flattenNestedSvg(adaptor, node, isRoot = true) {
  // A copy, as a nested child replaces itself; indexed because Qt 6.4's
  // engine runs for-of slowly, and this walk visits every node.
  const children = adaptor.childNodes(node).slice();
  for (let i = 0; i < children.length; i++) {
    const kind = adaptor.kind(children[i]);
    if (kind !== '#text' && kind !== '#comment') {
      flattenNestedSvg(adaptor, children[i], false);
    }
  }
  if (isRoot || adaptor.kind(node) !== 'svg') {
    return;
  }
  const {transform, clip} = viewportOf(adaptor, node);
  const g = adaptor.node('g');
  for (const child of adaptor.childNodes(node).slice()) {
    if (clip && adaptor.kind(child) === 'path') {
      clipPathChild(adaptor, child, clip);
    }
    adaptor.append(g, child);
  }
  const text = matrixText(transform);
  if (text) {
    adaptor.setAttribute(g, 'transform', text);
  }
  adaptor.replace(g, node);
}
