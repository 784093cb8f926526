// The page's figures (docs/web.md), in headless Chromium on this machine:
//   - the scan of a 4 MiB image (bench/pack_inputs' cartridge of 1,000 blocks) in the page's
//     worker, against the native scan of the same image on one thread (the Python module, which
//     calls the same C API with threads=1);
//   - building 100 edited blocks (bench/pack_inputs' edits) into the image and both patches,
//     each edit read back;
//   - the size of the wasm and of the whole page, gzipped;
//   - the time from opening the page to its first use (the module ready).
// Medians of the runs, and for the scans the fastest run too (the steadier figure on a busy
// machine).
//
//   node web/bench.js [runs]    after building build/ (with -DVORLANE_PYTHON=ON), build-bench/
//                               (-DVORLANE_BENCH=ON, target pack_inputs) and build-web/
'use strict';

const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const zlib = require('node:zlib');
const f = require('./tests/fixtures.js');

const runs = Number(process.argv[2] || 5);
const packInputs = process.env.VORLANE_PACK_INPUTS ||
    path.join(f.repo, 'build-bench', 'bench', 'pack_inputs');
const pythonModule = process.env.VORLANE_PYTHON_MODULE_DIR || path.join(f.repo, 'build', 'python');

function median(values) {
    const sorted = [...values].sort((a, b) => a - b);
    return sorted[Math.floor(sorted.length / 2)];
}

function nativeScanSeconds(imagePath) {
    const script = `
import sys, time, vorlane_gbc
data = open(sys.argv[1], 'rb').read()
best = []
for _ in range(${runs}):
    t = time.perf_counter()
    blocks = vorlane_gbc.scan(data, threads=1)
    best.append(time.perf_counter() - t)
best.sort()
print(best[0], best[len(best) // 2], len(blocks))
`;
    const out = execFileSync('python3', ['-c', script, imagePath],
                             { env: { ...process.env, PYTHONPATH: pythonModule }, encoding: 'utf8' });
    const [fastest, seconds, count] = out.trim().split(' ');
    return { fastest: Number(fastest), seconds: Number(seconds), count: Number(count) };
}

function sizes() {
    const dir = path.dirname(f.page);
    const script = fs.readFileSync(path.join(dir, 'vorlane_gbc.js'), 'latin1');
    const base64 = script.match(/data:application\/octet-stream;base64,([A-Za-z0-9+/=]+)/)[1];
    const wasm = Buffer.from(base64, 'base64');
    let raw = 0;
    let gzipped = 0;
    for (const name of fs.readdirSync(dir)) {
        const bytes = fs.readFileSync(path.join(dir, name));
        raw += bytes.length;
        gzipped += zlib.gzipSync(bytes, { level: 9 }).length;
    }
    return { wasm: wasm.length, wasmGzipped: zlib.gzipSync(wasm, { level: 9 }).length, raw, gzipped };
}

async function main() {
    const work = f.scratch('vorlane-bench-');
    const imagePath = path.join(work, 'rom.gbc');
    execFileSync(packInputs, ['image', imagePath]);
    const project = path.join(work, 'project');
    f.mustRun(['--unpack', imagePath, project]);
    execFileSync(packInputs, ['edit', project]);

    const native = nativeScanSeconds(imagePath);
    const browser = await f.launch();
    const firstUse = [];
    const scans = [];
    let listed = 0;
    for (let i = 0; i < runs; ++i) {
        const p = await f.openPage(browser, null);
        firstUse.push(await p.tab.evaluate(() => window.vorlaneReadyAt));
        await (await p.tab.$('#image-file')).uploadFile(imagePath);
        await p.tab.waitForFunction(
            () => /listed/.test(document.getElementById('scan-status').textContent),
            { timeout: 300000 });
        const scan = await p.tab.evaluate(() => window.vorlaneLastScan);
        listed = await p.tab.$$eval('#block-rows tr', (r) => r.length);
        scans.push(scan);
        if (i < runs - 1) {
            await p.tab.close();
            continue;
        }
        // 100 edited blocks: the first 100 files that pack_inputs edited, as edits of the page.
        const manifest = JSON.parse(fs.readFileSync(path.join(project, 'manifest.json'), 'utf8'));
        const edits = manifest.blocks.slice(0, 100).map((b) => ({
            offset: Number(b.offset),
            data: [...fs.readFileSync(path.join(project, b.file))],
        }));
        const builds = [];
        for (let j = 0; j < runs; ++j) {
            await p.tab.evaluate((list) => {
                state.edits = [];
                for (const e of list) {
                    const block = state.blocks.find((b) => b.offset === e.offset);
                    const data = Uint8Array.from(e.data);
                    state.edits.push({ offset: e.offset, data, source: 'bench', fit: fitOf(block, data) });
                }
                editsChanged();
            }, edits);
            await p.tab.click('#build-button');
            await p.tab.waitForSelector('#downloads button', { timeout: 300000 });
            builds.push(await p.tab.evaluate(() => window.vorlaneLastBuild.seconds));
        }
        const summary = await p.tab.$eval('#build-output p', (e) => e.textContent);
        console.log(`build: ${summary}`);
        await p.tab.close();
        const s = sizes();
        const pageScan = median(scans.map((x) => x.seconds));
        const pageScanTotal = median(scans.map((x) => x.total));
        console.log(`image: 4 MiB, ${native.count} blocks listed natively, ${listed} in the page`);
        const pageFastest = Math.min(...scans.map((x) => x.seconds));
        console.log(`native scan, one thread: ${(native.seconds * 1000).toFixed(0)} ms ` +
                    `(fastest ${(native.fastest * 1000).toFixed(0)} ms)`);
        console.log(`page scan in its worker: ${(pageScan * 1000).toFixed(0)} ms ` +
                    `(${(pageScan / native.seconds).toFixed(2)}x; fastest ` +
                    `${(pageFastest * 1000).toFixed(0)} ms, ${(pageFastest / native.fastest).toFixed(2)}x); ` +
                    `from the click to the list shown: ${(pageScanTotal * 1000).toFixed(0)} ms`);
        console.log(`page build of 100 edited blocks, read back, BPS and IPS: ` +
                    `${(median(builds) * 1000).toFixed(0)} ms`);
        console.log(`wasm: ${s.wasm} bytes (${s.wasmGzipped} gzipped); the whole page: ${s.raw} ` +
                    `bytes, ${s.gzipped} gzipped`);
        console.log(`first use (module ready, from the start of navigation): ` +
                    `${median(firstUse).toFixed(0)} ms`);
    }
    await browser.close();
    fs.rmSync(work, { recursive: true, force: true });
}

main().catch((e) => {
    console.error(e);
    process.exit(1);
});
