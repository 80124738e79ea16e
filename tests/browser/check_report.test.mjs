// Tests of check_report.mjs in Chromium: a well-formed page passes every
// check, and each kind of broken page fails exactly the checks that name
// its fault; the PNG decoder reads Chromium's screenshots pixel for pixel.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {after, before, test} from 'node:test';
import {FIGURES, SECTIONS, checkReport, countInk, decodePng, launchChromium} from './check_report.mjs';

let browser;
let dir;
before(async () => {
  browser = await launchChromium();
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'maxtrait-check-report-'));
});
after(async () => {
  await browser?.close();
  if (dir) fs.rmSync(dir, {recursive: true, force: true});
});

// A report-shaped page; `change` edits its parts before they are joined.
function page(change = (parts) => parts) {
  const plot = (id) => `<figure id="${id}"><svg xmlns="http://www.w3.org/2000/svg" width="300" height="200">` +
      '<rect x="10" y="10" width="280" height="180" fill="none" stroke="#000"/>' +
      [...Array(12).keys()].map((i) => `<rect x="${20 + 22 * i}" y="${180 - 12 * i}" width="18" ` +
                                       `height="${12 * i + 10}" fill="#3465a4"/>`).join('') +
      `</svg><figcaption>${id}</figcaption></figure>`;
  const parts = {
    head: '<meta charset="utf-8"><title>report</title><style>body{font-family:"Liberation Sans"}</style>',
    sections: Object.fromEntries(SECTIONS.map((id) => [id, `<section id="${id}"><h2>${id}</h2><p>text</p></section>`])),
    figures: Object.fromEntries(FIGURES.map((id) => [id, plot(id)])),
    end: '',
  };
  const p = change(parts);
  const sections = SECTIONS.map((id) => id === 'plots'
      ? (p.sections.plots ?? '').replace('</section>', `${Object.values(p.figures).join('')}</section>`)
      : p.sections[id] ?? '');
  return `<!DOCTYPE html><html><head>${p.head}</head><body>${sections.join('')}${p.end}</body></html>`;
}

async function failures(html, name) {
  const file = path.join(dir, `${name}.html`);
  fs.writeFileSync(file, html);
  const results = await checkReport(file, {browser});
  assert.ok(results.length >= SECTIONS.length + 2 * FIGURES.length, 'every check ran');
  return results.filter((r) => !r.ok).map((r) => r.what).sort();
}

const cases = [
  ['a well-formed report', (p) => p, []],
  ['a missing section', (p) => (delete p.sections.warnings, p), ['section #warnings']],
  ['a section that is a <div>', (p) => (p.sections.model = '<div id="model"><p>text</p></div>', p), ['section #model']],
  ['an empty section', (p) => (p.sections.quadrats = '<section id="quadrats"></section>', p), ['section #quadrats']],
  ['a missing figure', (p) => (delete p.figures['fit-quality'], p), ['figure #fit-quality with an inline <svg>']],
  ['a figure outside #plots', (p) => {
    p.end = p.figures.multipliers;
    delete p.figures.multipliers;
    return p;
  }, ['figure #multipliers with an inline <svg>']],
  ['a plot drawn in white', (p) => {
    p.figures.multipliers = p.figures.multipliers.replaceAll('#3465a4', '#fff').replace('#000', '#fff');
    return p;
  }, ['figure #multipliers is drawn on the screenshot']],
  ['a plot not shown', (p) => {
    p.figures['observed-predicted'] = p.figures['observed-predicted'].replace('<svg ', '<svg style="display:none" ');
    return p;
  }, ['figure #observed-predicted is drawn on the screenshot', 'figure #observed-predicted with an inline <svg>']],
  ['a picture fetched from elsewhere', (p) => {
    // Blocked before it leaves the browser (nothing is sent), which
    // Chromium logs as a failed load.
    p.head += '<style>#run{background:url(http://127.0.0.1:9/background.png)}</style>';
    return p;
  }, ['no error logged', 'nothing requested beyond the report itself']],
  ['a script that logs an error', (p) => (p.end = '<script>console.error("broken")</script>', p),
   ['no error logged', 'no script']],
  ['an event handler', (p) => (p.end = '<p onclick="x()">x</p>', p), ['no script']],
  ['an image element', (p) => (p.end = '<img alt="" src="data:image/gif;base64,R0lGODlhAQABAAAAACw=">', p),
   ['no image, frame or style sheet from outside the page']],
];
for (const [name, change, expected] of cases) {
  test(`check_report on ${name}`, async () => {
    assert.deepEqual(await failures(page(change), name.replace(/\W+/g, '-')), [...expected].sort());
  });
}

test('decodePng reads the colours and places of a Chromium screenshot', async () => {
  const tab = await browser.newPage();
  try {
    await tab.setViewport({width: 200, height: 120, deviceScaleFactor: 1});
    await tab.setContent('<body style="margin:0;background:#fff">' +
        '<div style="position:absolute;left:10px;top:20px;width:30px;height:40px;background:#ff0000"></div>' +
        '<div style="position:absolute;left:100px;top:50px;width:50px;height:10px;background:#102030"></div>' +
        '<div style="position:absolute;left:0;top:100px;width:200px;height:20px;' +
        'background:linear-gradient(to right,#000,#fff)"></div></body>');
    const image = decodePng(Buffer.from(await tab.screenshot({type: 'png'})));
    assert.equal(image.width, 200);
    assert.equal(image.height, 120);
    const at = (x, y) => [...image.pixels.subarray((y * 200 + x) * image.channels,
                                                   (y * 200 + x) * image.channels + 3)];
    assert.deepEqual(at(25, 40), [255, 0, 0]);
    assert.deepEqual(at(149, 59), [0x10, 0x20, 0x30]);
    assert.deepEqual(at(5, 5), [255, 255, 255]);
    assert.deepEqual(at(199, 99), [255, 255, 255]);
    // The gradient brightens from left to right on every channel.
    assert.ok(at(10, 110)[0] < at(100, 110)[0] && at(100, 110)[0] < at(190, 110)[0]);
    assert.deepEqual(countInk(image, {x: 0, y: 0, width: 100, height: 100}), {ink: 30 * 40, area: 100 * 100});
    assert.deepEqual(countInk(image, {x: 90, y: 45, width: 200, height: 20}), {ink: 50 * 10, area: 110 * 20});
    assert.throws(() => decodePng(Buffer.from('not a png at all')), /not a PNG/);
  } finally {
    await tab.close();
  }
});
