// The confirmation screen: the person checked in and their print job, followed to its real end,
// with the retry of a failed job.
(function () {
  "use strict";

  const C = window.QuilloraCore;
  const Q = window.Quillora;
  const state = Q.state;
  const $ = (id) => document.getElementById(id);
  const K = Q.checkinScreens;
  const { Timing, job, show, hideMessage } = K;

  function stopFollowing() {
    job.seq++;
    clearTimeout(job.pollTimer);
    job.id = null;
  }

  // ---- Confirmation ----
  function drawJobView(v) {
    const box = $("confirm-job");
    box.dataset.tone = v.tone;
    box.dataset.bar = v.bar;
    box.dataset.pulse = v.pulse ? "1" : "0";
    $("confirm-job-title").textContent = v.title;
    $("confirm-job-sub").textContent = v.sub;
    $("confirm-retry").hidden = !v.retry;
  }

  function drawJob(j) {
    const sticker = state.printMode === "label";
    const v = C.jobView(j, Q.T(), sticker);
    if (!v.keep) job.view = (T) => C.jobView(j, T, sticker);
    if (v.keep) {
      stopFollowing();
      if (job.viewKey !== "CANCELED") Q.resetToIdle(v.delay);
      job.viewKey = "CANCELED";
      return true;
    }
    drawJobView(v);
    $("confirm-job").dataset.status = String(j.status || "");
    // The plain "printing" state keeps the delay set on entry; every other state sets its own.
    const key = v.tone + "/" + v.title;
    if (key !== job.viewKey && v.tone !== "blue") Q.resetToIdle(v.delay);
    job.viewKey = key;
    return !!v.final;
  }

  function scheduleJobRead() {
    clearTimeout(job.pollTimer);
    const seq = job.seq;
    job.pollTimer = setTimeout(() => readJob(seq), C.jobPollDelay(Date.now() - job.startedAt));
  }

  async function readJob(seq) {
    const id = job.id;
    if (seq !== job.seq || !id) return;
    let r = null;
    try {
      r = await Q.agentRequest("/api/v1/print/jobs/" + encodeURIComponent(id), { timeout: Timing.jobTimeout });
    } catch (_) {
      r = null;
    }
    if (seq !== job.seq) return; // another job is followed now
    if (r && r.ok && r.data && r.data.job && r.data.job.id === id) {
      if (drawJob(r.data.job)) return;
    }
    scheduleJobRead();
  }

  function followJob(j) {
    stopFollowing();
    job.id = j.id;
    job.startedAt = Date.now();
    job.viewKey = "";
    Q.resetToIdle(Timing.confirmDelay);
    if (!drawJob(j)) scheduleJobRead();
  }

  // The person's data as the agent gave it; what is missing is said in the language in force.
  function drawPerson(person) {
    const T = Q.T();
    $("confirm-name").textContent = (typeof person.name === "string" && person.name) || T.personFallback;
    $("confirm-category").textContent = (typeof person.category === "string" && person.category) || T.categoryFallback;
    $("confirm-company").textContent = C.companyText(person.company) || T.personFallback;
    const role = typeof person.job_title === "string" && person.job_title ? person.job_title : typeof person.role === "string" ? person.role : "";
    $("confirm-role").textContent = role || T.roleFallback;
  }

  function showConfirmation(p, j) {
    const person = p && typeof p === "object" ? p : {};
    job.participant = person;
    $("confirm-welcome").textContent = Q.welcomePhrase();
    drawPerson(person);
    hideMessage();
    show("confirm");
    if (!j || !j.id) {
      stopFollowing();
      const printed = state.printBadge;
      const sticker = state.printMode === "label";
      job.view = (T) =>
        printed
          ? { title: sticker ? T.labelDone : T.printDone, sub: T.printDoneSub, bar: "full", tone: "green" }
          : { title: T.entryDone, sub: T.entryDoneSub, bar: "full", tone: "green" };
      drawJobView(job.view(Q.T()));
      Q.resetToIdle(Timing.noJobDelay);
      return;
    }
    followJob(j);
  }

  async function retryJob() {
    const id = job.id;
    if (!id) return;
    try {
      const r = await Q.printRequest("/api/v1/print/jobs/" + encodeURIComponent(id) + "/retry", { method: "POST", timeout: Timing.retryTimeout });
      if (r.ok && r.data && r.data.job) followJob(r.data.job);
    } catch (_) {
      const base = job.view;
      if (base) job.view = (T) => Object.assign({}, base(T), { title: T.retryUnavailable });
      $("confirm-job-title").textContent = Q.T().retryUnavailable;
    }
  }

  Object.assign(K, { stopFollowing, showConfirmation, retryJob, drawPerson, drawJobView });
})();
