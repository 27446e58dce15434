// The page in headless Chromium with a recording stand-in for the shell's
// bridge: the commands it calls and with what, what each answer and event
// does to the document, the timing of its set-up and count poll, and its look
// measured through computed styles, plus a screenshot under
// test-artifacts/page/ whose pixels are checked against what the page shows.
// Run: node --test tests/page/page.test.mjs
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import {
  startBrowser, openPage, waitForSetUp, waitForLookups, calls, fire, fireEach, settle, sleep, waitForCalls, boxState, artifactDir,
} from './browser.mjs';

const FIXED_DEST = '/home/kelvarn/Downloads/TarvelAuto';
// Each test has a browser context of its own, so most suites run a few at a
// time; the count poll's timing runs alone.

let chromium;
before(async () => { chromium = await startBrowser(); });
after(async () => { await chromium?.close(); });

// Opens the page, runs body(page), and closes the context whatever happens.
// Uncaught errors in the page fail the test.
async function withPage(options, body) {
  const { page, context, errors } = await openPage(chromium.browser, options);
  try {
    await body(page);
    assert.deepEqual(errors.map(String), [], 'the page threw');
  } finally {
    await context.close();
  }
}

// Runs body(reader) with a page of its own in which decodePng(base64) gives
// a PNG's { width, height, data } (RGBA bytes), decoded by the browser.
async function withPngReader(context, body) {
  const reader = await context.newPage();
  try {
    await reader.evaluate(() => {
      window.decodePng = async (base64) => {
        const image = new Image();
        image.src = `data:image/png;base64,${base64}`;
        await image.decode();
        const canvas = document.createElement('canvas');
        canvas.width = image.naturalWidth;
        canvas.height = image.naturalHeight;
        const context2d = canvas.getContext('2d');
        context2d.drawImage(image, 0, 0);
        return { width: canvas.width, height: canvas.height, data: context2d.getImageData(0, 0, canvas.width, canvas.height).data };
      };
    });
    return await body(reader);
  } finally {
    await reader.close();
  }
}

// The size of a PNG and the RGB of a few of its points.
function readPng(context, png, points) {
  return withPngReader(context, (reader) => reader.evaluate(async ([data, wanted]) => {
    const image = await window.decodePng(data);
    return {
      width: image.width,
      height: image.height,
      pixels: wanted.map(({ x, y }) => Array.from(image.data.slice(4 * (y * image.width + x), 4 * (y * image.width + x) + 3))),
    };
  }, [png.toString('base64'), points]));
}

// How many pixels of two PNGs differ by more than a rounding step in a colour
// channel (the corners of a rounded div and of a rounded input are smoothed
// one step apart here and there), or their sizes when those differ.
function pixelsApart(context, a, b) {
  return withPngReader(context, (reader) => reader.evaluate(async ([pa, pb]) => {
    const [x, y] = [await window.decodePng(pa), await window.decodePng(pb)];
    if (x.width !== y.width || x.height !== y.height) return { sizes: [x.width, x.height, y.width, y.height] };
    let differing = 0;
    for (let i = 0; i < x.data.length; i += 4) {
      if ([0, 1, 2].some((c) => Math.abs(x.data[i + c] - y.data[i + c]) > 1)) differing++;
    }
    return { differing, of: x.width * x.height };
  }, [a.toString('base64'), b.toString('base64')]));
}

async function typeInto(page, id, text) {
  await page.fill(`#${id}`, text);
}

const shareButton = 'button[onclick="gerarLink()"]';
const syncButton = 'button.btn-download';

describe('set-up 200 ms after load', { concurrency: 4 }, () => {
  test('registers the three handlers in order and shows "Rede: Ativa" in the success colour', async () => {
    await withPage({}, async (page) => {
      await waitForSetUp(page);
      const listens = await page.evaluate(() => window.__stand.listens());
      assert.deepEqual(listens.map((l) => l.name), ['p2p-log', 'download-progress', 'auto-start-download']);
      const dcl = await page.evaluate(() => window.__stand.dcl());
      assert.ok(listens[0].at - dcl >= 199, `handlers registered ${listens[0].at - dcl} ms after load`);
      const status = await page.evaluate(() => {
        const el = document.getElementById('nodeStatus');
        return { text: el.textContent, color: getComputedStyle(el).color };
      });
      assert.deepEqual(status, { text: 'Rede: Ativa', color: 'rgb(0, 255, 135)' });
    });
  });

  test('an event sent before the set-up is lost and not replayed', async () => {
    const early = { name: 'p2p-log', payload: 'linha cedo', after: 50 };
    await withPage({ fireEarly: early }, async (page) => {
      await waitForSetUp(page);
      await sleep(100);
      assert.equal(await page.locator('#logs li').count(), 0);
      assert.equal(await page.textContent('#nodeStatus'), 'Rede: Ativa');
    });
    const earlyAutoStart = { name: 'auto-start-download', payload: 'orvik-p2p://00', after: 100 };
    await withPage({ fireEarly: earlyAutoStart }, async (page) => {
      await waitForSetUp(page);
      await sleep(100);
      assert.equal(await page.inputValue('#orvikLink'), '');
      assert.deepEqual(await calls(page, 'start_p2p_download'), []);
    });
  });

  // Where the page finds invoke and listen on the bridge object.
  const bridgeShapes = [
    { shape: 'core', active: true },
    { shape: 'flat', active: true },
    { shape: 'core-without-invoke', active: true },
    { shape: 'no-listen', active: false },
    { shape: 'no-invoke', active: false },
    { shape: null, active: false },
  ];
  for (const { shape, active } of bridgeShapes) {
    test(`bridge ${shape ?? 'absent'}: set-up ${active ? 'runs' : 'stops, status stays, nothing registered'}`, async () => {
      await withPage({ shape }, async (page) => {
        const status = () => page.evaluate(() => {
          const el = document.getElementById('nodeStatus');
          return { text: el.textContent, color: getComputedStyle(el).color };
        });
        if (active) {
          await waitForSetUp(page);
          await waitForCalls(page, 'get_active_downloads', 1);
          assert.deepEqual(await status(), { text: 'Rede: Ativa', color: 'rgb(0, 255, 135)' });
          return;
        }
        await waitForLookups(page, 1);
        const lookups = (await page.evaluate(() => window.__stand.lookups())).length;
        await sleep(700);
        assert.deepEqual(await status(), { text: 'Rede: Conectando...', color: 'rgb(156, 163, 175)' });
        assert.deepEqual(await page.evaluate(() => window.__stand.listens()), []);
        assert.deepEqual(await calls(page, 'get_active_downloads'), []);
        assert.equal(await page.textContent('#activeDownloads'), '0');
        // Looked for once, never again.
        assert.equal((await page.evaluate(() => window.__stand.lookups())).length, lookups);
      });
    });
  }

  test('a bridge that appears only after the set-up serves the buttons, but no handlers or poll start', async () => {
    await withPage({ shape: null }, async (page) => {
      await waitForLookups(page, 1);
      await page.evaluate(() => window.__stand.install('core', 'late'));
      await typeInto(page, 'folderPath', '/srv/mods');
      await page.click(shareButton);
      await typeInto(page, 'orvikLink', 'orvik-p2p://41');
      await typeInto(page, 'destDir', '/tmp/d');
      await page.click(syncButton);
      await sleep(700);
      assert.deepEqual((await calls(page)).map((c) => [c.tag, c.cmd, c.args]), [
        ['late', 'generate_manifest_link', { path: '/srv/mods' }],
        ['late', 'start_p2p_download', { link: 'orvik-p2p://41', downloadDir: '/tmp/d' }],
      ]);
      assert.deepEqual(await page.evaluate(() => window.__stand.listens()), []);
      assert.equal(await page.textContent('#nodeStatus'), 'Rede: Conectando...');
    });
  });
});

describe('count poll', () => {
  test('calls get_active_downloads without arguments every 500 ms, ticks not waiting for answers', async () => {
    // On a held clock, so that the ticks' times are exact whatever the load.
    await withPage({ heldClock: true }, async (page) => {
      await page.clock.runFor(200);
      await waitForSetUp(page);
      const setUpAt = (await page.evaluate(() => window.__stand.listens()))[2].at;
      await page.clock.runFor(2000);
      const polls = await calls(page, 'get_active_downloads');
      assert.deepEqual(polls.map((p) => p.at - setUpAt), [500, 1000, 1500, 2000]);
      // None has been answered, yet the ticks go on.
      assert.ok(polls.every((p) => !p.settled));
      assert.ok(polls.every((p) => p.argCount === 1 && p.args === null), 'no argument object');
    });
  });

  test('shows each answer; a failed poll leaves the tile as it was', async () => {
    await withPage({}, async (page) => {
      await waitForSetUp(page);
      await waitForCalls(page, 'get_active_downloads', 1);
      await settle(page, 'get_active_downloads', 0, 'resolve', 2);
      await page.waitForFunction(() => document.getElementById('activeDownloads').textContent === '2');
      await waitForCalls(page, 'get_active_downloads', 2);
      await settle(page, 'get_active_downloads', 1, 'reject', 'Command get_active_downloads not found');
      await sleep(50);
      assert.equal(await page.textContent('#activeDownloads'), '2');
      await page.evaluate(() => window.__stand.setAutoAnswer('get_active_downloads', { ok: 0 }));
      await page.waitForFunction(() => document.getElementById('activeDownloads').textContent === '0');
      // Nothing of the failure shows anywhere.
      for (const id of ['linkResult', 'downloadResult']) {
        assert.equal((await boxState(page, id)).display, 'none');
      }
    });
  });

  test('keeps using the invoke taken at set-up, while buttons look the bridge up afresh', async () => {
    await withPage({}, async (page) => {
      await waitForSetUp(page);
      await page.evaluate(() => window.__stand.install('flat', 'second'));
      await waitForCalls(page, 'get_active_downloads', 3);
      await page.click(shareButton);
      const all = await calls(page);
      assert.ok(all.filter((c) => c.cmd === 'get_active_downloads').every((c) => c.tag === 'first'));
      assert.deepEqual(all.filter((c) => c.cmd === 'generate_manifest_link').map((c) => c.tag), ['second']);
    });
  });
});

describe('share button: generate_manifest_link', { concurrency: 4 }, () => {
  // What the page sends: the input exactly as it stands.
  const sent = [
    { name: 'empty input sent as empty text', typed: '', path: '' },
    { name: 'spaces at both ends kept', typed: '  /srv/meus mods  ', path: '  /srv/meus mods  ' },
    { name: 'backslashes and quotes unchanged', typed: 'C:\\mods\\"x"', path: 'C:\\mods\\"x"' },
  ];
  for (const { name, typed, path } of sent) {
    test(`sends { path }: ${name}`, async () => {
      await withPage({}, async (page) => {
        await waitForSetUp(page);
        await typeInto(page, 'folderPath', typed);
        await page.click(shareButton);
        const c = await waitForCalls(page, 'generate_manifest_link', 1);
        assert.deepEqual(c.map((x) => [x.argCount, x.args]), [[2, { path }]]);
      });
    });
  }

  // How the answer shows in linkResult.
  const answers = [
    {
      name: 'link on the line below the heading',
      how: 'resolve', value: 'orvik-p2p://2f7372762f6d6f6473',
      innerText: 'Link de Distribuição Gerado:\norvik-p2p://2f7372762f6d6f6473',
    },
    {
      name: 'error behind "Erro: " on one line',
      how: 'reject', value: 'Diretório não encontrado ou inválido.',
      innerText: 'Erro: Diretório não encontrado ou inválido.',
    },
    {
      name: 'markup in a result shown literally',
      how: 'resolve', value: '<img src=x onerror="document.title=1"><b>x</b>',
      innerText: 'Link de Distribuição Gerado:\n<img src=x onerror="document.title=1"><b>x</b>',
    },
    {
      name: 'markup in an error shown literally',
      how: 'reject', value: '<i>falhou</i>',
      innerText: 'Erro: <i>falhou</i>',
    },
    {
      name: 'a number shown as its digits',
      how: 'resolve', value: 42,
      innerText: 'Link de Distribuição Gerado:\n42',
    },
  ];
  for (const { name, how, value, innerText } of answers) {
    test(`shows the answer: ${name}`, async () => {
      await withPage({}, async (page) => {
        await waitForSetUp(page);
        await page.click(shareButton);
        await waitForCalls(page, 'generate_manifest_link', 1);
        await settle(page, 'generate_manifest_link', 0, how, value);
        await page.waitForFunction(() => document.getElementById('linkResult').style.display === 'block');
        const box = await boxState(page, 'linkResult');
        assert.equal(box.innerText, innerText);
        // Only the line break may be an element; no markup from the answer.
        assert.deepEqual(box.elementChildren, how === 'resolve' ? ['BR'] : []);
        assert.equal(await page.title(), 'Tarvel Launcher');
      });
    });
  }

  test('the box is hidden while a call runs and its text replaced whole; the last call to settle wins', async () => {
    await withPage({}, async (page) => {
      await waitForSetUp(page);
      await page.click(shareButton);
      await waitForCalls(page, 'generate_manifest_link', 1);
      await settle(page, 'generate_manifest_link', 0, 'resolve', 'orvik-p2p://aa');
      await page.waitForFunction(() => document.getElementById('linkResult').style.display === 'block');

      // Two presses while nothing answers: the buttons are never disabled.
      await page.click(shareButton);
      await page.click(shareButton);
      await waitForCalls(page, 'generate_manifest_link', 3);
      assert.equal((await boxState(page, 'linkResult')).display, 'none');
      assert.equal(await page.isDisabled(shareButton), false);

      await settle(page, 'generate_manifest_link', 2, 'reject', 'segunda');
      await page.waitForFunction(() => document.getElementById('linkResult').style.display === 'block');
      assert.equal((await boxState(page, 'linkResult')).innerText, 'Erro: segunda');
      await settle(page, 'generate_manifest_link', 1, 'resolve', 'orvik-p2p://bb');
      await page.waitForFunction(() => document.getElementById('linkResult').innerText.endsWith('bb'));
      assert.equal((await boxState(page, 'linkResult')).innerText, 'Link de Distribuição Gerado:\norvik-p2p://bb');
    });
  });
});

describe('synchronise button: start_p2p_download', { concurrency: 4 }, () => {
  const sent = [
    { name: 'empty inputs sent as empty texts', link: '', dest: '' },
    { name: 'texts sent untrimmed', link: ' orvik-p2p://41 ', dest: ' /tmp/destino com espaço ' },
  ];
  for (const { name, link, dest } of sent) {
    test(`sends { link, downloadDir }: ${name}`, async () => {
      await withPage({}, async (page) => {
        await waitForSetUp(page);
        await typeInto(page, 'orvikLink', link);
        await typeInto(page, 'destDir', dest);
        await page.click(syncButton);
        const c = await waitForCalls(page, 'start_p2p_download', 1);
        assert.deepEqual(c.map((x) => [x.argCount, x.args]), [[2, { link, downloadDir: dest }]]);
      });
    });
  }

  const answers = [
    {
      name: 'completion text alone',
      how: 'resolve', value: 'Sincronização Completa e Validada! 2/3 arquivos processados com sucesso.',
      text: 'Sincronização Completa e Validada! 2/3 arquivos processados com sucesso.',
    },
    {
      name: 'error behind "Falha: "',
      how: 'reject', value: 'Link inválido! Formato correto: orvik-p2p://...',
      text: 'Falha: Link inválido! Formato correto: orvik-p2p://...',
    },
    {
      name: "the shell's refusal behind \"Falha: \"",
      how: 'reject', value: 'invalid args `link` for command `start_p2p_download`: command start_p2p_download missing required key link',
      text: 'Falha: invalid args `link` for command `start_p2p_download`: command start_p2p_download missing required key link',
    },
    {
      name: 'markup shown literally',
      how: 'reject', value: '<script>alert(1)</script>',
      text: 'Falha: <script>alert(1)</script>',
    },
  ];
  for (const { name, how, value, text } of answers) {
    test(`shows the answer: ${name}`, async () => {
      await withPage({}, async (page) => {
        await waitForSetUp(page);
        await page.click(syncButton);
        await waitForCalls(page, 'start_p2p_download', 1);
        assert.equal((await boxState(page, 'downloadResult')).display, 'none', 'hidden while the call runs');
        await settle(page, 'start_p2p_download', 0, how, value);
        await page.waitForFunction(() => document.getElementById('downloadResult').style.display === 'block');
        const box = await boxState(page, 'downloadResult');
        assert.equal(box.textContent, text);
        assert.deepEqual(box.elementChildren, []);
      });
    });
  }

  test('a second press hides the box again and the new outcome replaces the old text', async () => {
    await withPage({}, async (page) => {
      await waitForSetUp(page);
      await page.click(syncButton);
      await waitForCalls(page, 'start_p2p_download', 1);
      await settle(page, 'start_p2p_download', 0, 'resolve', 'primeira');
      await page.waitForFunction(() => document.getElementById('downloadResult').textContent === 'primeira');
      await page.click(syncButton);
      await waitForCalls(page, 'start_p2p_download', 2);
      assert.equal((await boxState(page, 'downloadResult')).display, 'none');
      await settle(page, 'start_p2p_download', 1, 'reject', 'Nenhum arquivo para baixar.');
      await page.waitForFunction(() => document.getElementById('downloadResult').style.display === 'block');
      assert.equal((await boxState(page, 'downloadResult')).textContent, 'Falha: Nenhum arquivo para baixar.');
    });
  });
});

describe('no bridge when a button is pressed', { concurrency: 4 }, () => {
  const cases = [
    { button: shareButton, box: 'linkResult', prefix: 'Erro: ' },
    { button: syncButton, box: 'downloadResult', prefix: 'Falha: ' },
  ];
  for (const { button, box, prefix } of cases) {
    test(`${box} shows "${prefix}" and the runtime's error text`, async () => {
      await withPage({ shape: null }, async (page) => {
        await page.click(button);
        await page.waitForFunction((id) => document.getElementById(id).style.display === 'block', box);
        const text = (await boxState(page, box)).textContent;
        // The wording is Chromium's own; it names a TypeError about a call.
        assert.match(text, new RegExp(`^${prefix}TypeError: \\S.*not a function`));
      });
    });
  }
});

describe('events', { concurrency: 4 }, () => {
  test('p2p-log: one item per line, "[" local time "] " line, text kept literally, duplicates kept', async () => {
    await withPage({}, async (page) => {
      await waitForSetUp(page);
      const lines = [
        'Nó escutando em: /ip4/127.0.0.1/tcp/4001',
        '<b>negrito</b> & <img src=x onerror=alert(1)>',
        'repetida',
        'repetida',
        '',
      ];
      const before = await page.evaluate(() => Date.now());
      for (const l of lines) await fire(page, 'p2p-log', l);
      const after = await page.evaluate(() => Date.now());
      // Every time of day the page could have shown meanwhile, in the runtime's own form
      // (a loaded machine may take more than a second over the lines).
      const shown = await page.evaluate(([from, to]) => {
        const texts = [];
        for (let t = from - (from % 1000); t <= to; t += 1000) texts.push(new Date(t).toLocaleTimeString());
        return texts;
      }, [before, after]);
      const items = await page.$$eval('#logs li', (lis) => lis.map((li) => ({ text: li.textContent, children: li.children.length })));
      assert.equal(items.length, lines.length);
      items.forEach((item, i) => {
        assert.equal(item.children, 0);
        const m = /^\[(.*)\] ([\s\S]*)$/.exec(item.text);
        assert.ok(m, `item ${i}: ${item.text}`);
        assert.ok(shown.includes(m[1]), `time ${m[1]} in the runtime's own form`);
        assert.equal(m[2], lines[i]);
      });
    });
  });

  test('p2p-log: the log wrapper scrolls to its bottom after every line, wherever the user was', async () => {
    await withPage({}, async (page) => {
      await waitForSetUp(page);
      await fireEach(page, 'p2p-log', Array.from({ length: 80 }, (_, i) => `linha ${i}`));
      const atBottom = () => page.evaluate(() => {
        const w = document.querySelector('.console-log-wrapper');
        return { overflowing: w.scrollHeight > w.clientHeight, gap: w.scrollHeight - w.clientHeight - w.scrollTop };
      });
      let s = await atBottom();
      assert.ok(s.overflowing);
      assert.ok(s.gap <= 1, `gap ${s.gap}`);
      await page.evaluate(() => { document.querySelector('.console-log-wrapper').scrollTop = 0; });
      await fire(page, 'p2p-log', 'mais uma');
      s = await atBottom();
      assert.ok(s.gap <= 1, `gap ${s.gap}`);
    });
  });

  // Progress: width unrounded (Chromium keeps six digits of a style value,
  // so the rendered fill is measured against the track), text rounded with a
  // half going up, file name as plain text.
  const progress = [
    { p: 12.5, f: 'a.txt', text: '13%' },
    { p: 2.5, f: 'b.pak', text: '3%' },
    { p: 33.333336, f: 'mod.dll', text: '33%' },
    { p: 66.66667, f: 'x y.bin', text: '67%' },
    { p: 0.4, f: '<b>m</b>', text: '0%' },
    { p: 100, f: '', text: '100%' },
  ];
  test('download-progress: shows the box, sets width, rounded percentage and "Analisando: " file', async () => {
    await withPage({}, async (page) => {
      await waitForSetUp(page);
      assert.equal((await boxState(page, 'progContainer')).display, 'none');
      assert.equal(await page.textContent('#currentFileName'), 'Verificando blocos...');
      assert.equal(await page.textContent('#progPercentage'), '0%');
      for (const { p, f, text } of progress) {
        await fire(page, 'download-progress', { percentage: p, current_file: f });
        const got = await page.evaluate(() => {
          const fill = document.getElementById('barFill');
          return {
            display: getComputedStyle(document.getElementById('progContainer')).display,
            styleWidth: fill.style.width,
            fillPercent: 100 * fill.getBoundingClientRect().width / document.querySelector('.progress-track').clientWidth,
            text: document.getElementById('progPercentage').textContent,
            file: document.getElementById('currentFileName').textContent,
            fileChildren: document.getElementById('currentFileName').children.length,
          };
        });
        assert.deepEqual(
          { display: got.display, text: got.text, file: got.file, fileChildren: got.fileChildren },
          { display: 'block', text, file: 'Analisando: ' + f, fileChildren: 0 }, `p=${p}`);
        assert.match(got.styleWidth, /%$/);
        assert.ok(Math.abs(parseFloat(got.styleWidth) - p) < 1e-4, `width ${got.styleWidth} for ${p}`);
        assert.ok(Math.abs(got.fillPercent - p) < 0.02, `fill ${got.fillPercent}% for ${p}`);
      }
      assert.equal(await page.evaluate(() => document.getElementById('barFill').style.width), '100%');
    });
  });

  test('download-progress: the box stays as it is when another synchronisation starts', async () => {
    await withPage({}, async (page) => {
      await waitForSetUp(page);
      await fire(page, 'download-progress', { percentage: 50, current_file: 'a.txt' });
      await page.click(syncButton);
      await waitForCalls(page, 'start_p2p_download', 1);
      assert.deepEqual(await page.evaluate(() => [
        getComputedStyle(document.getElementById('progContainer')).display,
        document.getElementById('progPercentage').textContent,
        document.getElementById('currentFileName').textContent,
      ]), ['block', '50%', 'Analisando: a.txt']);
    });
  });

  test('auto-start-download: puts the link and the fixed folder into the inputs and starts a synchronisation', async () => {
    await withPage({}, async (page) => {
      await waitForSetUp(page);
      await typeInto(page, 'orvikLink', 'digitado');
      await typeInto(page, 'destDir', '/home/outro/Jogos');
      await fire(page, 'auto-start-download', 'orvik-p2p://2f61');
      let c = await waitForCalls(page, 'start_p2p_download', 1);
      assert.deepEqual(c.map((x) => x.args), [{ link: 'orvik-p2p://2f61', downloadDir: FIXED_DEST }]);
      assert.equal(await page.inputValue('#orvikLink'), 'orvik-p2p://2f61');
      assert.equal(await page.inputValue('#destDir'), FIXED_DEST);
      // Another link while that one still runs starts a second synchronisation.
      await fire(page, 'auto-start-download', 'orvik-p2p://2f62');
      c = await waitForCalls(page, 'start_p2p_download', 2);
      assert.deepEqual(c.map((x) => [x.args.link, x.settled]), [['orvik-p2p://2f61', false], ['orvik-p2p://2f62', false]]);
      await settle(page, 'start_p2p_download', 0, 'resolve', 'Sincronização Completa e Validada! 1/1 arquivos processados com sucesso.');
      await page.waitForFunction(() => document.getElementById('downloadResult').style.display === 'block');
      assert.match((await boxState(page, 'downloadResult')).textContent, /^Sincronização Completa/);
    });
  });
});

describe('plain markup', { concurrency: 4 }, () => {
  test('Enter in an input starts nothing and a label click does not focus its input', async () => {
    await withPage({}, async (page) => {
      await waitForSetUp(page);
      for (const id of ['folderPath', 'orvikLink', 'destDir']) {
        await page.focus(`#${id}`);
        await page.keyboard.press('Enter');
      }
      await sleep(50);
      assert.deepEqual((await calls(page)).filter((c) => c.cmd !== 'get_active_downloads'), []);
      await page.click('text=Link da Rede Tarvel');
      assert.equal(await page.evaluate(() => document.activeElement.tagName), 'BODY');
      assert.equal(await page.evaluate(() => document.querySelectorAll('form, label[for]').length), 0);
    });
  });
});

// The link field is a textarea dressed as a text input (WebKitGTK caps text
// inputs at 524,288 characters, a cap that Chromium does not have, so the
// window test tests/e2e/long_link_test.sh shows the cap itself). Here: it
// behaves as a text input, and it looks like the destination input beside it
// to the pixel.
describe('the link field', { concurrency: 4 }, () => {
  // Pastes through the clipboard with ctrl+v, as a user does.
  async function paste(page, id, text) {
    await page.evaluate((t) => navigator.clipboard.writeText(t), text);
    await page.focus(`#${id}`);
    await page.keyboard.press('Control+V');
  }
  const oneLine = (page) => page.evaluate(() => {
    const field = document.getElementById('orvikLink');
    return { height: field.parentElement.getBoundingClientRect().height, overflowing: field.scrollHeight > field.clientHeight };
  });

  // Longer than WebKitGTK's text inputs hold (524,288).
  const longLink = 'orvik-p2p://' + '2f61'.repeat(200000);

  // The browser has one clipboard for all its pages: these run one at a time.
  describe('paste', { concurrency: 1 }, () => {
    const pastes = [
      { name: 'a link pasted whole', text: 'orvik-p2p://2f61', value: 'orvik-p2p://2f61' },
      { name: 'line breaks inside and at the end dropped', text: 'orvik-p2p://2f\n61\r\n62\r63\n\n', value: 'orvik-p2p://2f616263' },
      { name: 'only line breaks: nothing', text: '\n\r\n', value: '' },
    ];
    for (const { name, text, value } of pastes) {
      test(`paste: ${name}, one line`, async () => {
        await withPage({ clipboard: true }, async (page) => {
          const before = await oneLine(page);
          await paste(page, 'orvikLink', text);
          assert.equal(await page.inputValue('#orvikLink'), value);
          assert.deepEqual(await oneLine(page), before);
          // Undo takes the paste back, as in a text input.
          await page.keyboard.press('Control+Z');
          assert.equal(await page.inputValue('#orvikLink'), '');
        });
      });
    }

    test('paste into the middle of a text replaces the selection', async () => {
      await withPage({ clipboard: true }, async (page) => {
        await typeInto(page, 'orvikLink', 'orvik-p2p://aaXXbb');
        await page.evaluate(() => document.getElementById('orvikLink').setSelectionRange(14, 16));
        await paste(page, 'orvikLink', '12\n34');
        assert.equal(await page.inputValue('#orvikLink'), 'orvik-p2p://aa1234bb');
      });
    });

    test('a long link pasted into a text is kept whole, on one line, without its line breaks', async () => {
      await withPage({ clipboard: true }, async (page) => {
        const before = await oneLine(page);
        await typeInto(page, 'orvikLink', 'xx');
        await page.evaluate(() => {
          const field = document.getElementById('orvikLink');
          field.setSelectionRange(1, 1);
          field.addEventListener('input', (e) => { window.lastInput = e.inputType; });
        });
        await paste(page, 'orvikLink', `${longLink.slice(0, 1000)}\n${longLink.slice(1000)}\n`);
        const field = await page.inputValue('#orvikLink');
        assert.ok(field === `x${longLink}x`, `the field holds ${field.length} of ${longLink.length + 2} characters`);
        // As after any paste: the caret after the pasted text, an input event.
        assert.equal(await page.evaluate(() => document.getElementById('orvikLink').selectionStart), longLink.length + 1);
        assert.equal(await page.evaluate(() => window.lastInput), 'insertFromPaste');
        assert.deepEqual(await oneLine(page), before);
      });
    });
  });

  test('Enter and Shift+Enter add no line; typing goes on', async () => {
    await withPage({}, async (page) => {
      await page.focus('#orvikLink');
      await page.keyboard.type('orvik-p2p://');
      await page.keyboard.press('Enter');
      await page.keyboard.press('Shift+Enter');
      await page.keyboard.type('2f61');
      assert.equal(await page.inputValue('#orvikLink'), 'orvik-p2p://2f61');
    });
  });

  test('a press on the box around the text puts the focus in the field', async () => {
    await withPage({}, async (page) => {
      const box = await page.locator('#orvikLink').evaluate((f) => f.parentElement.getBoundingClientRect().toJSON());
      // Inside the box's padding: left of the text and below it.
      await page.mouse.click(box.left + 5, box.top + box.height / 2);
      assert.equal(await page.evaluate(() => document.activeElement.id), 'orvikLink');
      await page.mouse.click(5, 5);
      await page.mouse.click(box.left + box.width / 2, box.bottom - 4);
      assert.equal(await page.evaluate(() => document.activeElement.id), 'orvikLink');
    });
  });

  test('a long link set by the auto-start event is kept whole and sent whole', async () => {
    await withPage({}, async (page) => {
      await waitForSetUp(page);
      await page.evaluate((link) => window.__stand.fire('auto-start-download', link), longLink);
      const [field, sent] = await page.evaluate(() => [
        document.getElementById('orvikLink').value,
        window.__stand.calls('start_p2p_download').map((c) => c.args.link),
      ]);
      assert.ok(field === longLink, `the field holds ${field.length} of ${longLink.length} characters`);
      assert.ok(sent.length === 1 && sent[0] === longLink, `sent: ${sent.map((l) => l.length)} characters`);
    });
  });

  // The field beside the destination input, both given the same content:
  // [state, how the two are set up, whether each is focused in turn].
  const bothHold = (page, value) => page.evaluate((v) => {
    for (const id of ['orvikLink', 'destDir']) {
      const el = document.getElementById(id);
      el.value = v;
      el.style.caretColor = 'transparent';
    }
  }, value);
  const looks = [
    ['empty, placeholder shown', (page) => page.evaluate(() => {
      document.getElementById('destDir').placeholder = 'orvik-p2p://...';
    }), false],
    ['a link longer than the box, from its start', (page) => bothHold(page, longLink.slice(0, 400)), false],
    ['focused, the caret at the end of a long link', (page) => bothHold(page, longLink.slice(0, 400)), true],
    ['a long link typed, then the field left: its start shown again', async (page) => {
      await bothHold(page, '');
      for (const id of ['orvikLink', 'destDir']) {
        await page.focus(`#${id}`);
        await page.keyboard.type(longLink.slice(0, 120));
      }
      await page.mouse.click(5, 5);
    }, false],
  ];
  for (const [state, setUp, focused] of looks) {
    test(`looks like the destination input to the pixel: ${state}`, async () => {
      await withPage({ shape: null }, async (page) => {
        await setUp(page);
        const shot = async (id, selector) => {
          if (focused) {
            await page.focus(`#${id}`);
            await page.evaluate((i) => { const el = document.getElementById(i); el.setSelectionRange(el.value.length, el.value.length); }, id);
          }
          // The focus ring lies around the box: then with a margin for it.
          const r = await page.locator(selector).evaluate((el) => el.getBoundingClientRect().toJSON());
          const m = focused ? 3 : 0;
          return page.screenshot({ clip: { x: r.x - m, y: r.y - m, width: r.width + 2 * m, height: r.height + 2 * m } });
        };
        const field = await shot('orvikLink', '.link-field');
        const input = await shot('destDir', '#destDir');
        const apart = await pixelsApart(page.context(), field, input);
        assert.deepEqual(apart, { differing: 0, of: apart.of });
      });
    });
  }

  test('takes the room of a text input: the same box and input group; its placeholder', async () => {
    await withPage({ shape: null }, async (page) => {
      const boxes = await page.evaluate(() => {
        const size = (el) => { const r = el.getBoundingClientRect(); return [r.width, r.height]; };
        const field = document.getElementById('orvikLink');
        const input = document.getElementById('destDir');
        return {
          box: [size(field.parentElement), size(input)],
          group: [size(field.closest('.input-group')), size(input.closest('.input-group'))],
          placeholder: field.placeholder,
        };
      });
      assert.deepEqual(boxes.box[0], boxes.box[1]);
      assert.deepEqual(boxes.group[0], boxes.group[1]);
      assert.equal(boxes.placeholder, 'orvik-p2p://...');
    });
  });
});

describe('look', { concurrency: 4 }, () => {
  // Computed styles against the theme: [selector, property, expected].
  const styles = [
    ['body', 'background-color', 'rgb(8, 7, 11)'],
    ['body', 'color', 'rgb(243, 244, 246)'],
    ['body', 'padding-top', '25px'],
    ['body', 'overflow-x', 'hidden'],
    ['header', 'border-bottom', '1px solid rgb(34, 30, 49)'],
    ['.brand h1', 'font-weight', '800'],
    ['.brand h1', 'background-image', 'linear-gradient(135deg, rgb(0, 242, 254), rgb(79, 172, 254))'],
    ['.brand h1', '-webkit-text-fill-color', 'rgba(0, 0, 0, 0)'],
    ['.brand span', 'background-color', 'rgb(127, 86, 217)'],
    ['.brand span', 'border-radius', '20px'],
    ['#nodeStatus', 'color', 'rgb(156, 163, 175)'],
    ['.layout-grid', 'column-gap', '25px'],
    ['.card:not(#admCard)', 'background-color', 'rgb(17, 15, 24)'],
    ['.card:not(#admCard)', 'border-top', '1px solid rgb(34, 30, 49)'],
    ['.card:not(#admCard)', 'box-shadow', 'rgba(0, 0, 0, 0.5) 0px 10px 30px 0px'],
    ['#admCard', 'border-top-color', 'rgb(127, 86, 217)'],
    ['#admCard', 'box-shadow', 'rgba(127, 86, 217, 0.15) 0px 0px 15px 0px'],
    ['.card h2', 'color', 'rgb(255, 255, 255)'],
    ['.input-group label', 'color', 'rgb(156, 163, 175)'],
    ['.input-group label', 'display', 'block'],
    ['#folderPath', 'background-color', 'rgb(13, 11, 19)'],
    ['#folderPath', 'box-sizing', 'border-box'],
    ['#folderPath', 'padding', '12px 16px'],
    [shareButton, 'background-image', 'linear-gradient(135deg, rgb(127, 86, 217), rgb(99, 59, 179))'],
    [shareButton, 'cursor', 'pointer'],
    [syncButton, 'background-image', 'linear-gradient(135deg, rgb(79, 172, 254), rgb(29, 114, 184))'],
    ['.progress-track', 'background-color', 'rgb(28, 24, 41)'],
    ['.progress-track', 'height', '8px'],
    ['.progress-fill', 'background-image', 'linear-gradient(90deg, rgb(0, 242, 254), rgb(79, 172, 254))'],
    ['#linkResult', 'color', 'rgb(0, 255, 135)'],
    ['#linkResult', 'border-top', '1px solid rgb(0, 255, 135)'],
    ['#linkResult', 'background-color', 'rgba(0, 255, 135, 0.05)'],
    ['#linkResult', 'word-break', 'break-all'],
    ['#downloadResult', 'background-color', 'rgba(0, 0, 0, 0)'],
    ['#downloadResult', 'border-top-style', 'none'],
    ['#downloadResult', 'color', 'rgb(243, 244, 246)'],
    ['.console-log-wrapper', 'background-color', 'rgb(5, 4, 7)'],
    ['.console-log-wrapper', 'border-top', '1px solid rgb(26, 23, 36)'],
    ['.console-log-wrapper', 'font-family', 'monospace'],
    ['.console-log-wrapper', 'overflow-y', 'auto'],
    ['#logs', 'list-style-type', 'none'],
    ['.metric-tile', 'background-color', 'rgb(13, 11, 19)'],
    ['.metric-tile', 'flex-grow', '1'],
    ['#activeDownloads', 'color', 'rgb(0, 242, 254)'],
    ['#activeDownloads', 'font-weight', '700'],
  ];
  test('computed colours, borders and fonts follow the theme', async () => {
    await withPage({ shape: null }, async (page) => {
      const got = await page.evaluate((rows) => rows.map(([sel, prop]) =>
        getComputedStyle(document.querySelector(sel)).getPropertyValue(prop)), styles);
      const mismatches = styles
        .map((row, i) => ({ row, value: got[i] }))
        .filter(({ row, value }) => value !== row[2])
        .map(({ row, value }) => `${row[0]} ${row[1]}: ${value}, expected ${row[2]}`);
      assert.deepEqual(mismatches, []);
      const body = await page.evaluate(() => getComputedStyle(document.body).fontFamily);
      assert.equal(body, '"Segoe UI", -apple-system, BlinkMacSystemFont, Roboto, sans-serif');
    });
    // Log items, once there are some.
    await withPage({}, async (page) => {
      await waitForSetUp(page);
      await fire(page, 'p2p-log', 'x');
      const li = await page.evaluate(() => {
        const s = getComputedStyle(document.querySelector('#logs li'));
        return [s.borderLeft, s.color, s.backgroundColor, s.padding, s.marginBottom];
      });
      assert.deepEqual(li, ['3px solid rgb(127, 86, 217)', 'rgb(197, 197, 210)', 'rgba(255, 255, 255, 0.02)', '6px 10px', '6px']);
    });
  });

  test('capitals come from the style while the document keeps mixed case', async () => {
    await withPage({ shape: null }, async (page) => {
      const rows = await page.evaluate(() => {
        const pick = (el) => ({ text: el.textContent, transform: getComputedStyle(el).textTransform });
        return {
          labels: Array.from(document.querySelectorAll('label')).map(pick),
          pill: pick(document.querySelector('.brand span')),
          caption: pick(document.querySelector('.metric-tile > div:first-child')),
          asWritten: ['#nodeStatus', 'h1', 'h2', 'button', 'input', 'textarea']
            .flatMap((s) => Array.from(document.querySelectorAll(s)))
            .map((el) => getComputedStyle(el).textTransform),
        };
      });
      assert.deepEqual(rows.labels, [
        { text: 'Diretório de Origem dos Arquivos', transform: 'uppercase' },
        { text: 'Link da Rede Tarvel', transform: 'uppercase' },
        { text: 'Pasta de Instalação do Destino', transform: 'uppercase' },
      ]);
      assert.deepEqual(rows.pill, { text: 'Core v3', transform: 'uppercase' });
      assert.deepEqual(rows.caption, { text: 'Downloads Simultâneos', transform: 'uppercase' });
      assert.ok(rows.asWritten.every((t) => t === 'none'), rows.asWritten.join());
    });
  });

  // Window sizes: the content area of the real window and a larger one.
  const viewports = [{ width: 1000, height: 700 }, { width: 1440, height: 960 }];
  for (const viewport of viewports) {
    test(`at ${viewport.width}x${viewport.height}: columns 3:2, log panel viewport - 120px, only the log scrolls`, async () => {
      await withPage({ viewport }, async (page) => {
        await waitForSetUp(page);
        const measure = () => page.evaluate(() => {
          const grid = document.querySelector('.layout-grid');
          const [left, right] = Array.from(grid.children).map((c) => c.getBoundingClientRect().width);
          const card = document.querySelector('.console-card');
          const w = document.querySelector('.console-log-wrapper');
          return {
            gridWidth: grid.getBoundingClientRect().width, left, right,
            cardHeight: card.getBoundingClientRect().height,
            innerHeight: window.innerHeight,
            docHeight: document.documentElement.scrollHeight,
            docWidth: document.documentElement.scrollWidth,
            wrapperScrolls: w.scrollHeight > w.clientHeight,
          };
        });
        const m = await measure();
        assert.ok(Math.abs(m.left / m.right - 1.5) < 0.01, `columns ${m.left} : ${m.right}`);
        assert.ok(Math.abs(m.left + m.right + 25 - m.gridWidth) < 0.5);
        // Height less 120px, then 2 x 24px padding and 2 x 1px border on top.
        assert.ok(Math.abs(m.cardHeight - (m.innerHeight - 120 + 48 + 2)) < 0.5, `card ${m.cardHeight}`);
        assert.equal(m.docWidth, viewport.width, 'no horizontal overflow');

        await fireEach(page, 'p2p-log', Array.from({ length: 300 }, (_, i) => `linha de registro número ${i}`));
        const after = await measure();
        assert.equal(after.wrapperScrolls, true);
        assert.equal(after.cardHeight, m.cardHeight, 'the card keeps its height');
        assert.equal(after.docHeight, m.docHeight, 'the page does not grow');
      });
    });
  }

  test('a 5,000-character link breaks anywhere and widens nothing', async () => {
    await withPage({}, async (page) => {
      await waitForSetUp(page);
      const widths = () => page.evaluate(() => ({
        card: document.getElementById('admCard').getBoundingClientRect().width,
        grid: document.querySelector('.layout-grid').getBoundingClientRect().width,
        doc: document.documentElement.scrollWidth,
        box: document.getElementById('linkResult').getBoundingClientRect(),
      }));
      const before = await widths();
      await page.click(shareButton);
      await waitForCalls(page, 'generate_manifest_link', 1);
      await settle(page, 'generate_manifest_link', 0, 'resolve', 'orvik-p2p://' + 'ab'.repeat(2494));
      await page.waitForFunction(() => document.getElementById('linkResult').style.display === 'block');
      const after = await widths();
      assert.equal(after.card, before.card);
      assert.equal(after.grid, before.grid);
      assert.equal(after.doc, 1000);
      assert.ok(after.box.height > 200, `the link wraps over many lines (${after.box.height}px)`);
    });
  });

  test('at load the boxes take no room and both left cards end at their buttons', async () => {
    await withPage({ shape: null }, async (page) => {
      const gaps = await page.evaluate(() => Array.from(document.querySelectorAll('.layout-grid > div:first-child > .card')).map((card) => {
        const button = card.querySelector('button');
        const style = getComputedStyle(card);
        return card.getBoundingClientRect().bottom - parseFloat(style.paddingBottom)
          - parseFloat(style.borderBottomWidth) - button.getBoundingClientRect().bottom;
      }));
      assert.deepEqual(gaps.map((g) => Math.round(g)), [0, 0]);
    });
  });

  // The capture is kept under test-artifacts/page/; what it shows is checked
  // twice: the document's texts at capture time, and pixels read back from
  // the PNG itself (decoded by the browser in a page of its own).
  test('screenshot with a link, progress, a result and log lines shows them', async () => {
    mkdirSync(artifactDir, { recursive: true });
    await withPage({ autoAnswer: { get_active_downloads: { ok: 1 } } }, async (page) => {
      await waitForSetUp(page);
      await typeInto(page, 'folderPath', '/home/kelvarn/Downloads/game-patch');
      await page.click(shareButton);
      await waitForCalls(page, 'generate_manifest_link', 1);
      const link = 'orvik-p2p://' + '2f686f6d652f6b656c7661726e'.repeat(12);
      await settle(page, 'generate_manifest_link', 0, 'resolve', link);
      await typeInto(page, 'orvikLink', 'orvik-p2p://2f686f6d65');
      await typeInto(page, 'destDir', '/home/kelvarn/Games');
      await page.click(syncButton);
      await waitForCalls(page, 'start_p2p_download', 1);
      await fire(page, 'download-progress', { percentage: 66.66667, current_file: 'textures.pak' });
      const lines = ['Nó escutando em: /ip4/127.0.0.1/tcp/40123', 'Peer descoberto: /ip4/192.168.0.7/tcp/4001', '<b>literal</b>'];
      for (const l of lines) await fire(page, 'p2p-log', l);
      await page.waitForFunction(() => document.getElementById('activeDownloads').textContent === '1');

      const shown = await page.evaluate(() => {
        const text = (id) => document.getElementById(id).innerText;
        const box = (selector) => {
          const r = document.querySelector(selector).getBoundingClientRect();
          return { left: r.left + scrollX, top: r.top + scrollY, width: r.width, height: r.height };
        };
        return {
          status: text('nodeStatus'),
          link: text('linkResult'),
          syncResultShown: getComputedStyle(document.getElementById('downloadResult')).display !== 'none',
          file: text('currentFileName'),
          percent: text('progPercentage'),
          logs: Array.from(document.querySelectorAll('#logs li'), (li) => li.textContent.replace(/^\[[^\]]*\] /, '')),
          count: text('activeDownloads'),
          page: { width: document.documentElement.scrollWidth, height: document.documentElement.scrollHeight },
          track: box('.progress-track'),
        };
      });
      const file = join(artifactDir, 'page-1000x700.png');
      const png = await page.screenshot({ path: file, fullPage: true });
      console.log(`# screenshot: ${file}`);

      assert.deepEqual(
        { ...shown, page: undefined, track: undefined },
        {
          status: 'Rede: Ativa',
          link: 'Link de Distribuição Gerado:\n' + link,
          syncResultShown: false,
          file: 'Analisando: textures.pak',
          percent: '67%',
          logs: lines,
          count: '1',
          page: undefined,
          track: undefined,
        });
      // Points on the progress track's middle line: the fill, two thirds of
      // the track, shows the neon gradient up to a few pixels before its end,
      // and the bare track shows a few pixels after it.
      const { track } = shown;
      const y = Math.round(track.top + track.height / 2);
      const at = (fraction) => ({ x: Math.round(track.left + track.width * fraction), y });
      const capture = await readPng(page.context(), png, [at(0.05), at(0.64), at(0.69), at(0.95), { x: 5, y: 5 }]);
      assert.deepEqual({ width: capture.width, height: capture.height }, shown.page, 'the whole page was captured');
      const [fillStart, fillEnd, trackAfter, trackEnd, corner] = capture.pixels;
      const near = (got, want, what) =>
        assert.ok(got.every((v, i) => Math.abs(v - want[i]) <= 12), `${what}: rgb(${got}) is not near rgb(${want})`);
      near(fillStart, [4, 238, 254], 'start of the fill');
      near(fillEnd, [76, 175, 254], 'end of the fill');
      near(trackAfter, [28, 24, 41], 'the track just past two thirds');
      near(trackEnd, [28, 24, 41], 'the end of the track');
      near(corner, [8, 7, 11], 'the page background');
    });
  });
});
