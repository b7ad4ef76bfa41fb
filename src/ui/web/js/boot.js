// Start-up of the kiosk page, in order, and the three online resources. The page never waits for
// those: it is laid out by its own styles and works without them.
(function () {
  "use strict";

  const Q = window.Quillora;
  const state = Q.state;

  // Pinned versions. The scripts carry integrity hashes taken from the published package files, so
  // a changed file simply does not run. The fonts stylesheet differs per browser, so it has none.
  const ONLINE = {
    tailwind: {
      src: "https://cdn.jsdelivr.net/npm/@tailwindcss/browser@4.3.5/dist/index.global.js",
      integrity: "sha384-t+qLIxS5zM/KF99/doWY+dxTsavdvgayaZt8A9ntLsUjEkiXzYl5M3Ij8zVFPL9j",
    },
    qrcode: {
      src: "https://cdn.jsdelivr.net/npm/html5-qrcode@2.3.8/html5-qrcode.min.js",
      integrity: "sha384-c9d8RFSL+u3exBOJ4Yp3HUJXS4znl9f+z66d1y54ig+ea249SpqR+w1wyvXz/lk+",
    },
    fonts:
      "https://fonts.googleapis.com/css2?family=Plus+Jakarta+Sans:wght@400;500;600;700;800&family=Montserrat:wght@700&family=JetBrains+Mono:wght@500;700&display=swap",
  };
  Q.ONLINE = ONLINE;

  function loadOnlineResources() {
    for (const key of ["tailwind", "qrcode"]) {
      const s = document.createElement("script");
      s.src = ONLINE[key].src;
      s.integrity = ONLINE[key].integrity;
      s.crossOrigin = "anonymous";
      s.referrerPolicy = "no-referrer";
      s.async = true;
      document.head.append(s);
    }
    const l = document.createElement("link");
    l.rel = "stylesheet";
    l.href = ONLINE.fonts;
    l.crossOrigin = "anonymous";
    l.referrerPolicy = "no-referrer";
    document.head.append(l);
  }

  async function start() {
    Q.applyOrientation(state.orientation);
    Q.setTotemLanguage(state.lang);
    Q.wireParticipantButtons();
    Q.wireCheckin();
    Q.wireChrome();
    Q.wireMap();
    Q.wireSetup();
    Q.wireSelfRegister();
    Q.resetToIdle(0);
    await Q.readModeFromAgent();
    Q.wireShell();
    Q.updateHeader();
    await Q.keyRecovery();
    await Q.refreshAgentStatus();
    await Q.fetchShowcaseConfig();
    Q.openLiveStream();
    Q.startMapLoading();
    Q.startTimers();
    Q.startUsbWatch();
    Q.scheduleIdleScreensaver();
    document.documentElement.dataset.ready = "1";
  }

  loadOnlineResources();
  start().catch((e) => console.error("kiosk start:", e));
})();
