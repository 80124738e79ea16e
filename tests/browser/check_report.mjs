// Loads a report.html written by maxtrait from disk in headless Chromium and
// checks what a reader gets: every section and every plot in the rendered
// page, no error logged, nothing requested beyond the file itself, no
// script, and plots that are drawn (pixels that are not white inside each
// figure's box on a screenshot).
//
//   node check_report.mjs DIR/report.html [--screenshot OUT.png [--screenshot-of ID]]
//
// --screenshot keeps the full-page screenshot that the plots were measured
// on, or with --screenshot-of only the element with that id (docs/report.png
// is the #plots section of the example data's report).
// CHROMIUM names the browser (default: Debian's /usr/lib/chromium/chromium,
// else chromium on the PATH). Prints one line per check and ends with
// "browser: N passed, N failed"; exits 1 when a check fails, 2 when the
// page cannot be checked at all.
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import {pathToFileURL} from 'node:url';
import {execFileSync} from 'node:child_process';
import puppeteer from 'puppeteer-core';

export const SECTIONS = ['run', 'model', 'test', 'information', 'warnings', 'plots', 'quadrats'];
export const FIGURES = ['null-distribution', 'observed-predicted', 'multipliers', 'fit-quality'];

// A pixel is ink when one of its channels is below this (out of 255); a
// plot is drawn when at least MIN_INK_FRACTION of its box and at least
// MIN_INK_PIXELS pixels are ink.
const INK_LEVEL = 240;
const MIN_INK_FRACTION = 0.01;
const MIN_INK_PIXELS = 300;

// Decodes an 8-bit, non-interlaced greyscale, RGB or RGBA PNG (what
// Chromium writes) to {width, height, channels, pixels}.
export function decodePng(buf) {
  const signature = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  if (buf.length < 8 || !buf.subarray(0, 8).equals(signature)) throw new Error('not a PNG');
  let pos = 8;
  let header = null;
  const data = [];
  while (pos + 8 <= buf.length) {
    const length = buf.readUInt32BE(pos);
    const type = buf.toString('latin1', pos + 4, pos + 8);
    const body = buf.subarray(pos + 8, pos + 8 + length);
    if (body.length !== length) throw new Error(`PNG chunk ${type} cut short`);
    if (type === 'IHDR') {
      header = {
        width: body.readUInt32BE(0), height: body.readUInt32BE(4), depth: body[8],
        colour: body[9], interlace: body[12],
      };
    } else if (type === 'IDAT') {
      data.push(body);
    } else if (type === 'IEND') {
      break;
    }
    pos += 12 + length;  // length, type, body, CRC
  }
  if (!header) throw new Error('PNG without IHDR');
  const channels = {0: 1, 2: 3, 4: 2, 6: 4}[header.colour];
  if (header.depth !== 8 || !channels || header.interlace !== 0) {
    throw new Error(`PNG format not handled: depth ${header.depth}, colour type ` +
                    `${header.colour}, interlace ${header.interlace}`);
  }
  const {width, height} = header;
  const raw = zlib.inflateSync(Buffer.concat(data));
  const stride = width * channels;
  if (raw.length !== height * (stride + 1)) throw new Error('PNG image data of the wrong size');
  const pixels = Buffer.alloc(height * stride);
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    const out = y * stride;
    for (let x = 0; x < stride; ++x) {
      const a = x >= channels ? pixels[out + x - channels] : 0;          // left
      const b = y > 0 ? pixels[out - stride + x] : 0;                     // up
      const c = y > 0 && x >= channels ? pixels[out - stride + x - channels] : 0;  // up left
      let predicted;
      switch (filter) {
        case 0: predicted = 0; break;
        case 1: predicted = a; break;
        case 2: predicted = b; break;
        case 3: predicted = (a + b) >> 1; break;
        case 4: {
          const p = a + b - c;
          const pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
          predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
          break;
        }
        default: throw new Error(`PNG filter ${filter} on line ${y}`);
      }
      pixels[out + x] = (line[x] + predicted) & 0xff;
    }
  }
  return {width, height, channels, pixels};
}

// Counts the ink pixels of `image` in the box {x, y, width, height} (device
// pixels, clipped to the image); alpha is composited on white.
export function countInk(image, box) {
  const x0 = Math.max(0, Math.floor(box.x)), y0 = Math.max(0, Math.floor(box.y));
  const x1 = Math.min(image.width, Math.ceil(box.x + box.width));
  const y1 = Math.min(image.height, Math.ceil(box.y + box.height));
  const {channels, pixels} = image;
  const colourChannels = channels >= 3 ? 3 : 1;
  let ink = 0;
  for (let y = y0; y < y1; ++y) {
    for (let x = x0; x < x1; ++x) {
      const at = (y * image.width + x) * channels;
      const alpha = channels === 2 || channels === 4 ? pixels[at + channels - 1] / 255 : 1;
      for (let k = 0; k < colourChannels; ++k) {
        if (pixels[at + k] * alpha + 255 * (1 - alpha) < INK_LEVEL) {
          ++ink;
          break;
        }
      }
    }
  }
  return {ink, area: Math.max(0, x1 - x0) * Math.max(0, y1 - y0)};
}

function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  // The program itself, without the Debian launcher script's extra flags
  // and extensions.
  if (fs.existsSync('/usr/lib/chromium/chromium')) return '/usr/lib/chromium/chromium';
  try {
    return execFileSync('sh', ['-c', 'command -v chromium'], {encoding: 'utf8'}).trim();
  } catch {
    throw new Error('no Chromium: install Debian\'s chromium (scripts/setup) or set CHROMIUM');
  }
}

export function launchChromium() {
  return puppeteer.launch({
    executablePath: findChromium(),
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage', '--no-first-run',
           '--no-default-browser-check', '--disable-extensions', '--hide-scrollbars',
           '--font-render-hinting=none'],
    timeout: 30000,
    protocolTimeout: 30000,
  });
}

// Checks the report at `reportPath` in `browser` (a new Chromium when none
// is given) and returns the checks as {ok, what, detail}, each also passed
// to `log`. Writes the full-page screenshot to `screenshot` when given, or
// only the element with the id `screenshotOf`.
export async function checkReport(reportPath, {browser = null, screenshot = null, screenshotOf = null,
                                               log = () => {}} = {}) {
  const results = [];
  const expect = (ok, what, detail = '') => {
    results.push({ok, what, detail});
    log(`${ok ? 'ok  ' : 'FAIL'} ${what}${detail ? `: ${detail}` : ''}`);
  };

  const file = path.resolve(reportPath);
  if (!fs.existsSync(file)) throw new Error(`${file} does not exist`);
  const pageUrl = pathToFileURL(file).href;

  const ownBrowser = browser ? null : await launchChromium();
  let page;
  try {
    page = await (browser ?? ownBrowser).newPage();
  } catch (err) {
    if (ownBrowser) await ownBrowser.close();
    throw err;
  }
  try {
    await page.setViewport({width: 1280, height: 900, deviceScaleFactor: 1});
    page.setDefaultTimeout(20000);

    const logged = [];
    const requested = [];
    const failed = [];
    page.on('console', (msg) => {
      if (msg.type() === 'error' || msg.type() === 'warn') logged.push(`${msg.type()}: ${msg.text()}`);
    });
    page.on('pageerror', (err) => logged.push(`page error: ${err.message ?? err}`));
    page.on('requestfailed', (req) => {
      if (req.url() === pageUrl) failed.push(`${req.url()} (${req.failure()?.errorText})`);
    });
    // Lets the report itself through and stops anything else before it is
    // fetched, so that a reference to the network fails here at once.
    await page.setRequestInterception(true);
    page.on('request', (req) => {
      const url = req.url();
      if (url === pageUrl) {
        req.continue();
      } else {
        requested.push(url.length > 120 ? `${url.slice(0, 120)}...` : url);
        if (req.isInterceptResolutionHandled()) return;
        req.abort('blockedbyclient');
      }
    });

    await page.goto(pageUrl, {waitUntil: 'load'});
    // Fonts and layout settled before measuring and taking the picture.
    await page.evaluate(() => document.fonts.ready.then(() => undefined));

    expect(failed.length === 0, 'the report loads', failed.join('; '));

    const dom = await page.evaluate((sections, figures) => {
      const visible = (el) => {
        const r = el.getBoundingClientRect();
        const style = getComputedStyle(el);
        return r.width > 0 && r.height > 0 && style.visibility !== 'hidden' && style.display !== 'none';
      };
      const box = (el) => {
        const r = el.getBoundingClientRect();
        return {x: r.left + window.scrollX, y: r.top + window.scrollY, width: r.width, height: r.height};
      };
      const handlers = [...document.querySelectorAll('*')].filter(
          (el) => [...el.attributes].some((a) => /^on/i.test(a.name)));
      return {
        sections: sections.map((id) => {
          const el = document.getElementById(id);
          return {
            id, found: !!el, tag: el?.tagName.toLowerCase(), visible: !!el && visible(el),
            text: el ? el.innerText.trim().length : 0,
          };
        }),
        figures: figures.map((id) => {
          const el = document.getElementById(id);
          const svg = el?.querySelector('svg');
          return {
            id, found: !!el, tag: el?.tagName.toLowerCase(), inPlots: !!el?.closest('#plots'),
            svg: !!svg, visible: !!svg && visible(svg), box: svg ? box(svg) : null,
            marks: svg ? svg.querySelectorAll('path, line, polyline, polygon, rect, circle, ellipse').length : 0,
          };
        }),
        scripts: document.querySelectorAll('script').length,
        handlers: handlers.map((el) => el.tagName.toLowerCase()),
        javascriptLinks: [...document.querySelectorAll('[href^="javascript:" i]')].length,
        embedded: [...document.querySelectorAll('img, iframe, object, embed, link[rel~="stylesheet" i]')]
            .map((el) => el.tagName.toLowerCase()),
        title: document.title.trim(),
        scale: window.devicePixelRatio,
      };
    }, SECTIONS, FIGURES);

    for (const s of dom.sections) {
      expect(s.found && s.tag === 'section' && s.visible && s.text > 0, `section #${s.id}`,
             !s.found ? 'missing' : s.tag !== 'section' ? `a <${s.tag}>, not a <section>`
                 : !s.visible ? 'not shown' : s.text === 0 ? 'empty' : '');
    }
    for (const f of dom.figures) {
      expect(f.found && f.tag === 'figure' && f.inPlots && f.svg && f.visible && f.marks > 0,
             `figure #${f.id} with an inline <svg>`,
             !f.found ? 'missing' : f.tag !== 'figure' ? `a <${f.tag}>, not a <figure>`
                 : !f.inPlots ? 'outside #plots' : !f.svg ? 'no <svg> in it'
                 : !f.visible ? 'its <svg> is not shown' : f.marks === 0 ? 'its <svg> draws nothing' : '');
    }
    expect(dom.title.length > 0, 'the page has a title');
    expect(dom.scripts === 0 && dom.handlers.length === 0 && dom.javascriptLinks === 0, 'no script',
           `${dom.scripts} <script>, event handlers on ${dom.handlers.join(', ') || 'nothing'}, ` +
           `${dom.javascriptLinks} javascript: links`);
    expect(dom.embedded.length === 0, 'no image, frame or style sheet from outside the page',
           dom.embedded.map((t) => `<${t}>`).join(', '));

    // The picture: the whole page, so that every figure is on it.
    const png = await page.screenshot({type: 'png', fullPage: true, captureBeyondViewport: true});
    const image = decodePng(Buffer.from(png));
    for (const f of dom.figures) {
      if (!f.box) continue;
      const scaled = {x: f.box.x * dom.scale, y: f.box.y * dom.scale,
                      width: f.box.width * dom.scale, height: f.box.height * dom.scale};
      const {ink, area} = countInk(image, scaled);
      const fraction = area > 0 ? ink / area : 0;
      expect(area > 0 && ink >= MIN_INK_PIXELS && fraction >= MIN_INK_FRACTION,
             `figure #${f.id} is drawn on the screenshot`,
             `${ink} of ${area} pixels inked (${(100 * fraction).toFixed(1)}%)`);
    }
    if (screenshot) {
      let picture = png;
      if (screenshotOf) {
        const element = await page.$(`[id="${screenshotOf.replace(/["\\]/g, '\\$&')}"]`);
        if (!element) throw new Error(`no element #${screenshotOf} to take a screenshot of`);
        picture = await element.screenshot({type: 'png'});
      }
      fs.writeFileSync(screenshot, picture);
      const {width, height} = decodePng(Buffer.from(picture));
      log(`screenshot: ${screenshot}${screenshotOf ? ` (#${screenshotOf})` : ''}, ` +
          `${width} x ${height}, ${picture.length} bytes`);
    }

    // Whatever the page logged or asked for while loading, rendering and
    // being captured.
    expect(logged.filter((l) => !l.startsWith('warn')).length === 0, 'no error logged',
           logged.join('; '));
    for (const l of logged.filter((l) => l.startsWith('warn'))) log(`     (${l})`);
    expect(requested.length === 0, 'nothing requested beyond the report itself', requested.join(', '));
  } finally {
    await page.close();
    if (ownBrowser) await ownBrowser.close();
  }
  return results;
}

async function main(argv) {
  const usage = 'usage: node check_report.mjs DIR/report.html [--screenshot OUT.png [--screenshot-of ID]]';
  let report = null;
  let screenshot = null;
  let screenshotOf = null;
  for (let i = 0; i < argv.length; ++i) {
    if (argv[i] === '--screenshot' && i + 1 < argv.length) screenshot = argv[++i];
    else if (argv[i] === '--screenshot-of' && i + 1 < argv.length) screenshotOf = argv[++i];
    else if (!report && !argv[i].startsWith('--')) report = argv[i];
    else throw new Error(`unexpected argument ${argv[i]}; ${usage}`);
  }
  if (!report || (screenshotOf && !screenshot)) throw new Error(usage);
  const results = await checkReport(report, {screenshot, screenshotOf, log: (line) => console.log(line)});
  const passed = results.filter((r) => r.ok).length;
  console.log(`browser: ${passed} passed, ${results.length - passed} failed`);
  return passed === results.length;
}

if (process.argv[1] && path.resolve(process.argv[1]) === path.resolve(new URL(import.meta.url).pathname)) {
  main(process.argv.slice(2)).then(
      (ok) => process.exit(ok ? 0 : 1),
      (err) => {
        console.error(`check_report: ${err.stack ?? err}`);
        process.exit(2);
      });
}
