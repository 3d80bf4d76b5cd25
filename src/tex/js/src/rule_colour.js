// \rule and \Rule in the current colour, as TeX draws them.
//
// MathJax paints a rule black unless \color names another colour, so on the
// dark theme a rule vanished into the background while the characters around
// it took the theme's colour. Without a colour of the formula's own, a rule
// is painted in currentColor, which the host sets to the theme's when it
// draws. Imported before the TeX input jax: the base package's command map
// keeps the functions it finds here when it is built.

import BaseMethods from 'mathjax-full/js/input/tex/base/BaseMethods.js';

for (const name of ['rule', 'Rule']) {
  const drawRule = BaseMethods[name];
  if (typeof drawRule !== 'function') {
    throw new Error('MathJax no longer has the ' + name + ' method this bundle colours');
  }
  BaseMethods[name] = function (parser, ...rest) {
    const env = parser.stack.env;
    if (env.color) {
      return drawRule.call(this, parser, ...rest);
    }
    env.color = 'currentColor';
    try {
      return drawRule.call(this, parser, ...rest);
    } finally {
      delete env.color;
    }
  };
}
