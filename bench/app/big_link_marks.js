// Injected by bench_big_link after the shell's bridge script: timestamps of
// what a user sees happen to a big share link in the page, each sent to the
// host as the command "bench_mark" { name, at (ms since the epoch), chars }.
//   paste_key        ctrl+v pressed in the link field
//   paste_input      the field holds the pasted text (its length in chars)
//   paste_painted    the frame after that has been drawn
//   sync_click       the synchronise button pressed
//   progress_set     the first progress event written into the page
//   progress_painted the frame after that has been drawn
//   share_click      the share button pressed
//   link_set         the share link written into its result box
//   link_laid_out    the page laid out with it
//   link_painted     the frame after that has been drawn
(function () {
  "use strict";
  var bridge = window.__ORVIK__;
  if (!bridge) return;
  function now() { return performance.timeOrigin + performance.now(); }
  function mark(name, chars) {
    bridge.invoke("bench_mark", { name: name, at: now(), chars: chars || 0 });
  }
  // A callback in the next animation frame runs before that frame is drawn;
  // a task posted from there runs once it has been.
  function afterNextFrame(name) {
    requestAnimationFrame(function () { setTimeout(function () { mark(name); }, 0); });
  }
  function watchFirstChange(element, onChange) {
    var observer = new MutationObserver(function () {
      observer.disconnect();
      onChange();
    });
    observer.observe(element, { childList: true, characterData: true, subtree: true });
  }

  document.addEventListener("DOMContentLoaded", function () {
    var field = document.getElementById("orvikLink");
    document.addEventListener("keydown", function (event) {
      if (event.target === field && event.ctrlKey && event.key === "v") mark("paste_key");
    }, true);
    field.addEventListener("input", function () {
      mark("paste_input", field.value.length);
      afterNextFrame("paste_painted");
    });

    document.querySelector(".btn-download").addEventListener("click", function () {
      mark("sync_click");
      watchFirstChange(document.getElementById("currentFileName"), function () {
        mark("progress_set");
        afterNextFrame("progress_painted");
      });
    }, true);

    var linkResult = document.getElementById("linkResult");
    document.querySelector('button[onclick="gerarLink()"]').addEventListener("click", function () {
      mark("share_click");
      watchFirstChange(linkResult, function () {
        mark("link_set", linkResult.textContent.length);
        void linkResult.getBoundingClientRect().height;
        mark("link_laid_out");
        afterNextFrame("link_painted");
      });
    }, true);
  });
})();
