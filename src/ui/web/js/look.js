// The profile's look on the page: the brand colours and the inks picked for them, radius, font and
// text size, the operating background, the header logo and the screensaver's colours and logo.
(function () {
  "use strict";

  const C = window.QuilloraCore;
  const Q = window.Quillora;
  const state = Q.state;
  const Timing = Q.ShellTiming;
  const $ = (id) => document.getElementById(id);

  function rgbOf(hex) {
    const n = parseInt(hex.slice(1), 16);
    return ((n >> 16) & 255) + ", " + ((n >> 8) & 255) + ", " + (n & 255);
  }

  const DEFAULT_PRIMARY = "#0B1953";
  const WHITE = "#FFFFFF";

  // Whatever colours the event sends, every text reads on what it is drawn on (QuilloraPalette).
  function applyInks(look) {
    const rs = document.documentElement.style;
    const inks = window.QuilloraPalette.pageInks(look);
    for (const [name, value] of Object.entries(inks.vars)) rs.setProperty(name, value);
    $("app").classList.toggle("plated", inks.plate);
  }

  Q.applyLook = function (doc) {
    const brand = doc.brand && typeof doc.brand === "object" ? doc.brand : {};
    const op = doc.operation && typeof doc.operation === "object" ? doc.operation : {};
    const rs = document.documentElement.style;
    const primary = C.validColor(op.primary) || C.validColor(brand.primary);
    const accent = C.validColor(op.accent) || C.validColor(brand.accent);
    const background = C.validColor(op.background) || C.validColor(brand.background);
    const setOrClear = (name, v) => (v ? rs.setProperty(name, v) : rs.removeProperty(name));
    setOrClear("--primary", primary);
    setOrClear("--primary-rgb", primary && rgbOf(primary));
    setOrClear("--accent", accent);
    setOrClear("--accent-2", accent);
    setOrClear("--accent-rgb", accent && rgbOf(accent));
    setOrClear("--bg", C.validColor(op.background));
    setOrClear("--radius", op.radius === "sharp" ? "8px" : op.radius === "round" ? "2rem" : "");
    setOrClear(
      "--font",
      op.font === "sistema"
        ? 'system-ui, -apple-system, "Segoe UI", Roboto, "Helvetica Neue", Arial, sans-serif'
        : op.font === "classica"
        ? 'Georgia, "Times New Roman", Times, serif'
        : ""
    );
    state.textSizePx = op.text_size === "large" ? 18 : op.text_size === "xlarge" ? 20 : 0;
    Q.applyScale();

    // Background of the operating screen.
    const bd = $("backdrop");
    const image = C.safeImageUrl(op.background_image_url);
    let style = op.background_style;
    if (!["aurora", "solid", "gradient", "image"].includes(style)) style = image ? "image" : C.validColor(op.background) ? "solid" : "aurora";
    applyInks({ primary, accent, background: C.validColor(op.background), backgroundEnd: C.validColor(op.background_end), muted: C.validColor(op.text_color), style: style === "image" && !image ? "solid" : style });
    const bdImg = $("backdrop-img");
    bd.className = "backdrop";
    bd.style.removeProperty("background");
    bdImg.hidden = true;
    bdImg.removeAttribute("src");
    bdImg.style.removeProperty("filter");
    if (style === "aurora") bd.classList.add("aurora");
    else if (style === "solid") bd.style.setProperty("background", C.validColor(op.background) || "#F4F6FB");
    else if (style === "gradient") {
      const from = C.validColor(op.background) || "#F4F6FB";
      const to = C.validColor(op.background_end) || from;
      const angle = op.background_angle === "horizontal" ? 90 : op.background_angle === "diagonal" ? 135 : 180;
      bd.style.setProperty("background", "linear-gradient(" + angle + "deg, " + from + ", " + to + ")");
    } else if (style === "image" && image) {
      const dim = C.clamp(Number(op.background_dim) || 0, 0, 80) / 100;
      const blur = C.clamp(Number(op.background_blur) || 0, 0, 24);
      bdImg.src = image;
      bdImg.style.setProperty("filter", "brightness(" + (1 - dim) + ") blur(" + blur + "px)");
      bdImg.hidden = false;
    }

    // Header logo.
    const logo = $("hdr-logo");
    const logoUrl = C.safeImageUrl(op.logo_url);
    const showLogo = op.show_logo !== false;
    if (logoUrl && showLogo) {
      const h = C.clamp(Number(op.logo_height) || 40, 24, 140);
      logo.src = logoUrl;
      logo.style.height = h + "px";
      logo.style.maxWidth = h * 4.8 + "px";
      logo.hidden = false;
      $("hdr-mark").style.display = "none";
    } else {
      logo.hidden = true;
      logo.removeAttribute("src");
      $("hdr-mark").style.display = showLogo ? "" : "none";
    }

    // Screensaver colours and logo.
    // White text on the screensaver, also on its badge: a translucent white on the slide's own
    // translucent white, a quarter of white over the background in all.
    const ssBg = C.darkUntil(C.dimColor(brand.background, 0.45) || C.dimColor(primary, 0.4) || DEFAULT_PRIMARY, (c) => C.contrastRatio(WHITE, C.mixColor(WHITE, c, 0.25)) >= 4.5);
    $("screensaver").style.setProperty("background", ssBg);
    const ssLogo = C.safeImageUrl(brand.logo_url);
    if (ssLogo) {
      $("ss-logo").src = ssLogo;
      $("ss-logo").hidden = false;
      $("ss-mark").style.display = "none";
    } else {
      $("ss-logo").hidden = true;
      $("ss-mark").style.display = "";
    }
  };
})();
