import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import FormulaClip.Formula

ApplicationWindow {
    id: window
    width: 1260
    height: 1180
    visible: true
    title: "Formula sheet"
    Material.theme: sheetDark ? Material.Dark : Material.Light
    Material.primary: Material.Blue
    Material.accent: Material.Blue

    readonly property var formulas: [
        "x = \\frac{-b \\pm \\sqrt{b^2 - 4ac}}{2a}",
        "\\int_0^\\infty e^{-x^2}\\,dx = \\frac{\\sqrt{\\pi}}{2}",
        "\\left( \\sum_{k=1}^{n} a_k b_k \\right)^2 \\le \\left( \\sum_{k=1}^{n} a_k^2 \\right) \\left( \\sum_{k=1}^{n} b_k^2 \\right)",
        "\\begin{bmatrix} a & b \\\\ c & d \\end{bmatrix}^{-1} = \\frac{1}{ad - bc} \\begin{bmatrix} d & -b \\\\ -c & a \\end{bmatrix}",
        "A = \\begin{pmatrix} 1 & 0 & 0 & 0 \\\\ 0 & 1 & 0 & 0 \\\\ 0 & 0 & 1 & 0 \\\\ 0 & 0 & 0 & 1 \\end{pmatrix}",
        "f(x) = \\begin{cases} x^2 & x \\ge 0 \\\\ -x & x < 0 \\end{cases}",
        "\\begin{aligned} \\nabla \\cdot \\mathbf{E} &= \\frac{\\rho}{\\varepsilon_0} \\\\ \\nabla \\times \\mathbf{B} &= \\mu_0 \\mathbf{J} + \\mu_0 \\varepsilon_0 \\frac{\\partial \\mathbf{E}}{\\partial t} \\end{aligned}",
        "\\underbrace{1 + 2 + \\cdots + n}_{n \\text{ terms}} = \\overbrace{\\frac{n(n+1)}{2}}^{\\text{Gauss}}",
        "A \\xrightarrow{\\text{long label here}} B \\longleftarrow C \\Longrightarrow D",
        "\\left\\{ \\frac{a}{b} \\middle| \\frac{c}{d} \\right\\} \\left\\langle \\psi \\right\\rangle \\left\\lVert \\frac{x}{y} \\right\\rVert",
        "\\sqrt[3]{\\frac{x^3 + y^3}{\\sqrt{x^2 + \\sqrt{y}}}}",
        "\\hat{a} \\bar{b} \\vec{c} \\dot{d} \\ddot{e} \\tilde{f} \\widehat{xyz} \\widetilde{abc} \\overline{AB}",
        "\\mathbb{R}^n \\subset \\mathbb{C}^n, \\quad \\mathcal{L}, \\mathfrak{g}, \\mathrm{d}x, \\mathbf{v}",
        "\\operatorname{tr}(A) = \\sum_i a_{ii}, \\quad \\operatorname*{arg\\,max}_{\\theta} L(\\theta)",
        "\\text{if } x > 0 \\text{ then } y = \\log x",
        "\\color{red}{E} = m\\color{blue}{c^2}",
        "E = mc^2 \\tag{1}",
        "\\text{café} = 3\\,\\text{€}, \\quad é + ü = ñ",
        "\\lim_{n \\to \\infty} \\left(1 + \\frac{1}{n}\\right)^n = e",
        "\\frac{\\partial^2 u}{\\partial t^2} = c^2 \\nabla^2 u",
        "\\oint_C \\vec{F} \\cdot d\\vec{r} = \\iint_S (\\nabla \\times \\vec{F}) \\cdot d\\vec{S}",
        "\\det \\begin{vmatrix} a_{11} & a_{12} \\\\ a_{21} & a_{22} \\end{vmatrix} = a_{11}a_{22} - a_{12}a_{21}",
        "\\binom{n}{k} = \\frac{n!}{k!(n-k)!}",
        "i\\hbar \\frac{\\partial}{\\partial t} \\Psi = \\hat{H} \\Psi",
        "\\left[ \\begin{array}{cc|c} 1 & 2 & 3 \\\\ 4 & 5 & 6 \\end{array} \\right]",
        "\\overrightarrow{AB} + \\overleftarrow{CD}, \\quad x \\mapsto x^2, \\quad a \\longmapsto b",
        "\\frac{1}{1 + \\frac{1}{1 + \\frac{1}{1 + \\frac{1}{x}}}}",
        "\\ce{2H2 + O2 -> 2H2O}",
        "\\frac{a",
        "\\def\\a{\\a}\\a",
        "\\mmlToken{mi}[mathvariant=nonsense]{x}",
        "",
        // Characters outside MathJax's fonts, beside its own glyphs.
        "\\text{Énergie cinétique : } E_c = \\tfrac{1}{2} m v^2 = 12\\,\\text{µJ}, \\; x² + y²",
        "\\text{Скорость } v = \\frac{s}{t}, \\quad \\text{naïve façade}",
        "𝐀 + 𝑎 + 𝔅 + 𝔸 + 𝒜 = \\mathbf{A} + a + \\mathfrak{B} + \\mathbb{A} + \\mathcal{A}",
        "\\fcolorbox{blue}{red}{C} \\; \\colorbox{yellow}{x + y} \\; \\color{red}{E} = \\textcolor{blue}{mc^2}",
        "\\fcolorbox{red}{white}{$\\colorbox{yellow}{$\\textcolor{blue}{z}$}$} \\; \\color{green}{\\text{café}}",
        "\\verb|a\nb| + \\verb|x = 1;\ny = 2;|"
    ]
    property bool loading: {
        for (let i = 0; i < grid.children.length; ++i) {
            const cell = grid.children[i]
            if (cell.formulaStatus === FormulaPicture.Loading)
                return true
        }
        return false
    }

    Pane {
        anchors.fill: parent
        padding: 8
        GridLayout {
            id: grid
            anchors.fill: parent
            columns: 3
            rowSpacing: 6
            columnSpacing: 6
            Repeater {
                model: window.formulas
                delegate: Frame {
                    property int formulaStatus: formula.status
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    padding: 4
                    FormulaView {
                        id: formula
                        anchors.fill: parent
                        latex: modelData
                        // Each theme shows a different third of the formulas in bold.
                        bold: index % 3 === (sheetDark ? 1 : 2)
                    }
                    Label {
                        anchors.right: parent.right
                        anchors.bottom: parent.bottom
                        text: index + (formula.bold ? " bold" : "")
                        font.pixelSize: 9
                        opacity: 0.5
                    }
                }
            }
        }
    }
}
