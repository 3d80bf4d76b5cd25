// Drop-in replacement for mathjax-full/js/core/MmlTree/Attributes.js (3.2.2).
//
// MathJax keeps a node's attributes in four objects chained with Object.create
// (explicit -> inherited -> defaults -> globals) and then writes into them. In
// the JavaScript engine of Qt 6.4 every write into an object with a fresh
// prototype walks and grows an internal shape tree, so typesetting took ~40 ms
// per formula and got slower with every formula. Here the explicit and
// inherited values live in plain objects, the defaults and globals are the
// node class's shared tables, and every lookup walks the four levels by hand.
// Observable behaviour is the same as the chained version's.

export const INHERIT = '_inherit_';

const hasOwn = Object.prototype.hasOwnProperty;

// getAllDefaults() callers test `name in defaults`, which in the chained
// version also sees the globals. One read-only chained view per defaults table
// gives them that without creating anything per node.
const defaultViews = new Map();

function defaultsView(defaults, global) {
  let byGlobal = defaultViews.get(defaults);
  if (!byGlobal) {
    byGlobal = new Map();
    defaultViews.set(defaults, byGlobal);
  }
  let view = byGlobal.get(global);
  if (!view) {
    view = Object.assign(Object.create(global), defaults);
    byGlobal.set(global, view);
  }
  return view;
}

export class Attributes {
  constructor(defaults, global) {
    this.global = global;
    // Node classes build their default tables once and never change them, so
    // they are shared instead of copied.
    this.defaults = defaults || {};
    this.inherited = {};
    this.attributes = {};
  }

  set(name, value) {
    this.attributes[name] = value;
  }

  setList(list) {
    Object.assign(this.attributes, list);
  }

  get(name) {
    let value;
    if (hasOwn.call(this.attributes, name)) {
      value = this.attributes[name];
    } else if (hasOwn.call(this.inherited, name)) {
      value = this.inherited[name];
    } else if (hasOwn.call(this.defaults, name)) {
      value = this.defaults[name];
    } else {
      value = this.global[name];
    }
    if (value === INHERIT) {
      value = this.global[name];
    }
    return value;
  }

  getExplicit(name) {
    return hasOwn.call(this.attributes, name) ? this.attributes[name] : undefined;
  }

  getList(...names) {
    const values = {};
    for (const name of names) {
      values[name] = this.get(name);
    }
    return values;
  }

  setInherited(name, value) {
    this.inherited[name] = value;
  }

  getInherited(name) {
    if (hasOwn.call(this.inherited, name)) {
      return this.inherited[name];
    }
    return this.getDefault(name);
  }

  getDefault(name) {
    return hasOwn.call(this.defaults, name) ? this.defaults[name] : this.global[name];
  }

  isSet(name) {
    return hasOwn.call(this.attributes, name) || hasOwn.call(this.inherited, name);
  }

  hasDefault(name) {
    return hasOwn.call(this.defaults, name) || (name in this.global);
  }

  getExplicitNames() {
    return Object.keys(this.attributes);
  }

  getInheritedNames() {
    return Object.keys(this.inherited);
  }

  getDefaultNames() {
    return Object.keys(this.defaults);
  }

  getGlobalNames() {
    return Object.keys(this.global);
  }

  getAllAttributes() {
    return this.attributes;
  }

  getAllInherited() {
    return this.inherited;
  }

  getAllDefaults() {
    return defaultsView(this.defaults, this.global);
  }

  getAllGlobals() {
    return this.global;
  }
}
