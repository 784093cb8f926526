// The page in headless Chromium, opened from the disk, against the command line on the same
// made cartridge: the listed blocks, a tile block's pixels and PNG, an edit built into the image and
// patches that --pack writes, a refused edit, a cancelled scan, and no request after load.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const f = require('./fixtures.js');

let browser;
let work;
let imagePath;
let image;
let offsets;  // of the made blocks: tiles at 0, 5, 10; text at 1, 6, 11 (fixtures.testPieces)

before(async () => {
    work = f.scratch('vorlane-page-');
    ({ image, offsets } = f.makeCartridge(0x40000, f.testPieces(14), 7));
    imagePath = path.join(work, 'test.gbc');
    fs.writeFileSync(imagePath, image);
    browser = await f.launch();
});

after(async () => {
    if (browser) {
        await browser.close();
    }
    fs.rmSync(work, { recursive: true, force: true });
});

// A page with the image open and scanned with the settings given.
async function scanned(settings) {
    const downloads = fs.mkdtempSync(path.join(work, 'downloads-'));
    const p = await f.openPage(browser, downloads);
    p.downloads = downloads;
    const { tab } = p;
    if (settings) {
        await tab.$eval('#min-size', (e, v) => { e.value = v; }, String(settings.minSize));
        await tab.$eval('#all-blocks', (e, v) => { e.checked = v; }, settings.all);
    }
    await (await tab.$('#image-file')).uploadFile(imagePath);
    await tab.waitForFunction(() => /listed/.test(document.getElementById('scan-status').textContent),
                              { timeout: 30000 });
    return p;
}

function requestsAfterLoad(p) {
    // The worker is started from the page's own text as a blob: nothing goes out.
    return p.requests.filter((url) => !url.startsWith('blob:') && !url.startsWith('data:'));
}

async function closed(p) {
    assert.deepEqual(p.errors, []);
    assert.deepEqual(requestsAfterLoad(p), []);
    await p.tab.close();
}

async function listed(tab) {
    return tab.$$eval('#block-rows tr', (rows) => rows.map((r) => ({
        offset: Number(r.dataset.offset), stored: Number(r.dataset.stored),
        size: Number(r.dataset.size), code: Number(r.dataset.code),
        ratio: r.children[3].textContent,
    })));
}

async function openBlock(tab, offset) {
    await tab.click(`#block-rows tr[data-offset="${offset}"]`);
    await tab.waitForFunction((o) => document.getElementById('block-heading').textContent
        .endsWith('0x' + o.toString(16)), {}, offset);
}

async function canvasPixels(tab) {
    return tab.$eval('#tiles-canvas', (c) => {
        const data = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
        const rgb = [];
        for (let i = 0; i < data.length; i += 4) {
            rgb.push(data[i], data[i + 1], data[i + 2]);
        }
        return { width: c.width, height: c.height, rgb };
    });
}

async function setTiles(tab, bpp, width, tall) {
    await tab.click('#tab-tiles');
    await tab.select('#bpp', String(bpp));
    await tab.$eval('#tile-width', (e, v) => { e.value = v; e.dispatchEvent(new Event('input')); },
                    String(width));
    const checked = await tab.$eval('#tall', (e) => e.checked);
    if (checked !== tall) {
        await tab.click('#tall');
    }
}

function blockAt(list, offset) {
    const block = list.find((b) => b.offset === offset);
    assert.ok(block, `a block at 0x${offset.toString(16)}`);
    return block;
}

// The page has no manifest: --pack's hint about declaring pointers and free space in it is the
// command line's alone.
function pageLines(stderr) {
    return stderr.trim().split('\n').map(
        (line) => line.replace(/; declaring its .* in the manifest would let it move$/, ''));
}

test('the list is what --scan lists, with its settings', async () => {
    for (const settings of [null, { minSize: 16, all: true }]) {
        const extra = settings ? ['--min-size', '16', '--all'] : [];
        const expected = f.scanList(imagePath, extra);
        assert.ok(expected.length >= 10);
        const p = await scanned(settings);
        assert.deepEqual(await listed(p.tab), expected);
        await closed(p);
    }
});

test('the list sorts and filters', async () => {
    const p = await scanned(null);
    const { tab } = p;
    const all = await listed(tab);
    await tab.click('th button[data-key="size"]');
    const bySize = await listed(tab);
    assert.deepEqual(bySize.map((b) => b.size),
                     [...all.map((b) => b.size)].sort((a, b) => a - b));
    assert.equal(await tab.$eval('th:nth-child(2)', (th) => th.getAttribute('aria-sort')), 'ascending');
    await tab.click('th button[data-key="size"]');
    assert.equal(await tab.$eval('th:nth-child(2)', (th) => th.getAttribute('aria-sort')), 'descending');
    const one = all[3].offset.toString(16);
    await tab.type('#filter', one);
    const filtered = await listed(tab);
    assert.ok(filtered.length >= 1 && filtered.every((b) => b.offset.toString(16).includes(one)));
    await closed(p);
});

test('a tile block is drawn and saved as the picture --to-png writes', async () => {
    const list = f.scanList(imagePath);
    const block = blockAt(list, offsets[0]);
    const bin = path.join(work, 'tiles.bin');
    f.mustRun(['d', imagePath, bin, '0x' + block.offset.toString(16)]);
    const palette = path.join(work, 'palette.pal');
    fs.writeFileSync(palette, Buffer.from([0xff, 0x7f, 0xb5, 0x56, 0x4a, 0x29, 0x00, 0x00]));
    const p = await scanned(null);
    const { tab } = p;
    await openBlock(tab, block.offset);
    const layouts = [
        { bpp: 2, width: 16, tall: false, args: [] },
        { bpp: 2, width: 5, tall: true, args: ['--width', '5', '--tall'] },
        { bpp: 1, width: 7, tall: false, args: ['--bpp', '1', '--width', '7'] },
    ];
    let saved = 0;
    for (const l of layouts) {
        await setTiles(tab, l.bpp, l.width, l.tall);
        const png = path.join(work, `tiles-${saved}.png`);
        f.mustRun(['--to-png', ...l.args, bin, png]);
        const expected = f.readPng(fs.readFileSync(png));
        const drawn = await canvasPixels(tab);
        assert.equal(drawn.width, expected.width);
        assert.equal(drawn.height, expected.height);
        assert.deepEqual(Uint8Array.from(drawn.rgb), expected.rgb);
        // At any zoom the canvas keeps one pixel per pixel.
        await tab.select('#zoom', '8');
        assert.deepEqual(Uint8Array.from((await canvasPixels(tab)).rgb), expected.rgb);
        await tab.click('#save-png');
        const name = block.offset.toString(16).padStart(5, '0') + '.png';
        const bytes = await f.downloaded(p.downloads, name);
        assert.deepEqual(bytes, new Uint8Array(fs.readFileSync(png)));
        fs.rmSync(path.join(p.downloads, name));
        ++saved;
    }
    // A palette file gives the picture --palette writes.
    await setTiles(tab, 2, 16, false);
    await (await tab.$('#palette-file')).uploadFile(palette);
    await tab.waitForFunction(() => /palette from palette.pal/.test(
        document.getElementById('tiles-status').textContent));
    const coloured = path.join(work, 'coloured.png');
    f.mustRun(['--to-png', '--palette', palette, bin, coloured]);
    assert.deepEqual(Uint8Array.from((await canvasPixels(tab)).rgb),
                     f.readPng(fs.readFileSync(coloured)).rgb);
    await tab.click('#save-png');
    const name = block.offset.toString(16).padStart(5, '0') + '.png';
    assert.deepEqual(await f.downloaded(p.downloads, name), new Uint8Array(fs.readFileSync(coloured)));
    // And .bin is what d writes.
    await tab.click('#save-bin');
    assert.deepEqual(await f.downloaded(p.downloads, name.replace('.png', '.bin')),
                     new Uint8Array(fs.readFileSync(bin)));
    await closed(p);
});

// The folder --unpack makes, with `edit` applied to its manifest entries.
function packed(edits, patchName) {
    const dir = fs.mkdtempSync(path.join(work, 'project-'));
    fs.rmdirSync(dir);
    f.mustRun(['--unpack', imagePath, dir]);
    const manifestPath = path.join(dir, 'manifest.json');
    const manifest = JSON.parse(fs.readFileSync(manifestPath, 'utf8'));
    for (const e of edits) {
        const entry = manifest.blocks.find((b) => Number(b.offset) === e.offset);
        fs.copyFileSync(e.file, path.join(dir, path.basename(e.file)));
        entry.file = path.basename(e.file);
        if (e.file.endsWith('.png')) {
            entry.bpp = 2;
        }
    }
    fs.writeFileSync(manifestPath, JSON.stringify(manifest, null, 2));
    const out = path.join(dir, 'new.gbc');
    const patch = path.join(dir, patchName || 'new.bps');
    const r = f.run(['--pack', '--patch', patch, dir, imagePath, out]);
    return { dir, out, patch, run: r };
}

test('an edited picture and bytes build the image and patches that --pack writes', async () => {
    const list = f.scanList(imagePath);
    const tiles = blockAt(list, offsets[5]);
    const other = blockAt(list, offsets[6]);
    // The picture as an editor saves it after drawing on it: truecolour, no text chunk.
    const bin = path.join(work, 'edit-tiles.bin');
    const png = path.join(work, 'edit-tiles.png');
    f.mustRun(['d', imagePath, bin, '0x' + tiles.offset.toString(16)]);
    f.mustRun(['--to-png', bin, png]);
    const picture = f.readPng(fs.readFileSync(png));
    const greys = [255, 170, 85, 0];
    const rgb = new Uint8Array(picture.rgb);
    // The first two tiles drawn over in the lightest colour, a line across the third.
    for (let y = 0; y < 8; ++y) {
        for (let x = 0; x < 16; ++x) {
            rgb.set([greys[0], greys[0], greys[0]], (y * picture.width + x) * 3);
        }
        rgb.set([greys[3], greys[3], greys[3]], (y * picture.width + 16 + y) * 3);
    }
    const edited = path.join(work, 'edited.png');
    fs.writeFileSync(edited, f.writeRgbPng(picture.width, picture.height, rgb));
    // Bytes: the other block with a few changed.
    const otherBin = path.join(work, 'other.bin');
    f.mustRun(['d', imagePath, otherBin, '0x' + other.offset.toString(16)]);
    const changed = new Uint8Array(fs.readFileSync(otherBin));
    changed.fill(changed[9], 10, 40);
    const changedPath = path.join(work, 'changed.bin');
    fs.writeFileSync(changedPath, changed);

    const expected = packed([{ offset: tiles.offset, file: edited }, { offset: other.offset, file: changedPath }]);
    assert.equal(expected.run.status, 0, expected.run.stderr);
    const expectedIps = packed([{ offset: tiles.offset, file: edited }, { offset: other.offset, file: changedPath }],
                               'new.ips');

    const p = await scanned(null);
    const { tab } = p;
    for (const [offset, file] of [[tiles.offset, edited], [other.offset, changedPath]]) {
        await openBlock(tab, offset);
        await (await tab.$('#replace-file')).uploadFile(file);
        await tab.waitForFunction(() => /fits/.test(document.getElementById('replace-status').textContent));
    }
    assert.equal(await tab.$$eval('#edit-list li', (l) => l.length), 2);
    await tab.click('#build-button');
    await tab.waitForSelector('#downloads button');
    for (const [name, file] of [['test-edited.gbc', expected.out], ['test.bps', expected.patch],
                                ['test.ips', expectedIps.patch]]) {
        await tab.click(`#downloads button[data-download="${name}"]`);
        assert.deepEqual(await f.downloaded(p.downloads, name), new Uint8Array(fs.readFileSync(file)), name);
    }
    const summary = await tab.$eval('#build-output p', (e) => e.textContent);
    assert.match(summary, /2 edits, 2 changed, .* checksum: updated/);
    // Undone, the edit is gone from the list and from the build.
    await tab.click('#undo-button');
    assert.equal(await tab.$$eval('#edit-list li', (l) => l.length), 1);
    assert.equal(await tab.$$eval('#downloads button', (l) => l.length), 0);
    await closed(p);
});

test('a refused edit shows the tool\'s message and detail and offers no download', async () => {
    const list = f.scanList(imagePath);
    const small = blockAt(list, offsets[1]);
    const big = path.join(work, 'big.bin');
    fs.writeFileSync(big, f.randomBytes(small.size, 99).map((v) => v & 0x7f));
    const expected = packed([{ offset: small.offset, file: big }]);
    assert.equal(expected.run.status, 1);
    const lines = pageLines(expected.run.stderr);
    assert.equal(lines.at(-1), 'Fit error');

    const p = await scanned(null);
    const { tab } = p;
    await openBlock(tab, small.offset);
    await (await tab.$('#replace-file')).uploadFile(big);
    await tab.waitForFunction(() => /does not fit: lacks \d+ bytes/.test(
        document.getElementById('replace-status').textContent));
    await tab.click('#build-button');
    await tab.waitForSelector('#build-output [role=alert]');
    const shown = await tab.$eval('#build-output [role=alert]', (e) => e.textContent);
    assert.deepEqual(shown.split('\n'), lines);
    assert.equal(await tab.$$eval('#downloads button', (l) => l.length), 0);
    // A picture that is not tiles is refused with the tool's detail line.
    const notTiles = path.join(work, 'not-tiles.png');
    fs.writeFileSync(notTiles, f.writeRgbPng(12, 8, new Uint8Array(12 * 8 * 3)));
    await (await tab.$('#replace-file')).uploadFile(notTiles);
    await tab.waitForFunction(() => /Tile error/.test(document.getElementById('replace-status').textContent));
    const refusal = f.run(['--from-png', notTiles, path.join(work, 'x.bin')]);
    const status = await tab.$eval('#replace-status', (e) => e.textContent);
    assert.equal(status, 'not-tiles.png: ' + refusal.stderr.trim());
    // A setting that contradicts the picture's record, as an option that contradicts it.
    const tiles = path.join(work, 'recorded.bin');
    const recorded = path.join(work, 'recorded.png');
    f.mustRun(['d', imagePath, tiles, '0x' + offsets[0].toString(16)]);
    f.mustRun(['--to-png', tiles, recorded]);
    await openBlock(tab, offsets[0]);
    await setTiles(tab, 2, 16, true);
    await (await tab.$('#replace-file')).uploadFile(recorded);
    await tab.waitForFunction(() => /Parameters error/.test(document.getElementById('replace-status').textContent));
    const contradicted = f.run(['--from-png', '--tall', recorded, path.join(work, 'y.bin')]);
    assert.notEqual(contradicted.status, 0);
    assert.equal(await tab.$eval('#replace-status', (e) => e.textContent),
                 'recorded.png: ' + contradicted.stderr.trim());
    await closed(p);
});

test('a scan can be cancelled, and the page scans again', async () => {
    const large = path.join(work, 'large.gbc');
    const made = f.makeCartridge(0x400000, f.testPieces(200), 11);
    fs.writeFileSync(large, made.image);
    const p = await f.openPage(browser, null);
    const { tab } = p;
    await (await tab.$('#image-file')).uploadFile(large);
    await tab.waitForFunction(() => document.getElementById('scan-progress').value > 0, { timeout: 30000 });
    await tab.click('#cancel-button');
    await tab.waitForFunction(() => /cancelled/.test(document.getElementById('scan-status').textContent));
    assert.equal(await tab.$$eval('#block-rows tr', (r) => r.length), 0);
    await tab.$eval('#min-size', (e) => { e.value = '1024'; });
    await tab.click('#scan-button');
    await tab.waitForFunction(() => /listed/.test(document.getElementById('scan-status').textContent),
                              { timeout: 120000 });
    assert.deepEqual(await listed(tab), f.scanList(large, ['--min-size', '1024']));
    await closed(p);
});

test('the list and the views work from the keyboard', async () => {
    const p = await scanned(null);
    const { tab } = p;
    const rows = await listed(tab);
    await tab.focus('#block-rows tr');
    await tab.keyboard.press('ArrowDown');
    await tab.keyboard.press('ArrowDown');
    await tab.keyboard.press('Enter');
    await tab.waitForFunction((o) => document.getElementById('block-heading').textContent
        .endsWith('0x' + o.toString(16)), {}, rows[2].offset);
    assert.equal(await tab.evaluate(() => document.activeElement.id), 'block-heading');
    await tab.focus('#tab-hex');
    await tab.keyboard.press('ArrowRight');
    assert.equal(await tab.evaluate(() => document.activeElement.id), 'tab-tiles');
    assert.equal(await tab.$eval('#view-tiles', (e) => e.hidden), false);
    assert.equal(await tab.$eval('#view-hex', (e) => e.hidden), true);
    // Every control has a name a screen reader can say.
    const unnamed = await tab.$$eval('button, input, select, [role=tab], canvas', (all) =>
        all.filter((e) => !(e.labels && e.labels.length) && !e.getAttribute('aria-label') &&
                          !e.textContent.trim()).map((e) => e.id || e.outerHTML));
    assert.deepEqual(unnamed, []);
    await closed(p);
});

// The module's memory runs out as a status, as in the C library, and the page goes on: the C++
// exceptions inside the library are caught in WebAssembly too.
test('memory running out is a status, not a crash', async () => {
    const p = await f.openPage(browser, null);
    const statuses = await p.tab.evaluate(() => {
        const input = M._malloc(4096);
        const block = M._malloc(4096 + 3);
        const length = M._malloc(4);
        M.HEAPU8.fill(7, input, input + 4096);
        const held = [];
        for (const size of [64 << 20, 1 << 20, 64 << 10]) {
            for (let at = M._malloc(size); at; at = M._malloc(size)) {
                held.push(at);
            }
        }
        const starved = M._vorlane_gbc_compress(input, 4096, block, 4096 + 3, 0, length);
        held.forEach((at) => M._free(at));
        const fed = M._vorlane_gbc_compress(input, 4096, block, 4096 + 3, 0, length);
        return [starved, fed];
    });
    assert.deepEqual(statuses, [8, 0]);
    await closed(p);
});

test('an image dropped on the page is opened and scanned', async () => {
    const p = await f.openPage(browser, null);
    const { tab } = p;
    await tab.evaluate((bytes) => {
        const transfer = new DataTransfer();
        transfer.items.add(new File([Uint8Array.from(bytes)], 'dropped.gbc'));
        const drop = document.getElementById('drop');
        drop.dispatchEvent(new DragEvent('dragover', { dataTransfer: transfer, bubbles: true, cancelable: true }));
        drop.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
    }, [...image]);
    await tab.waitForFunction(() => /listed/.test(document.getElementById('scan-status').textContent),
                              { timeout: 30000 });
    assert.match(await tab.$eval('#image-info', (e) => e.textContent),
                 /^dropped\.gbc: 262144 bytes, CRC-32 0x[0-9a-f]{8}, cartridge header valid, global checksum right\.$/);
    assert.deepEqual(await listed(tab), f.scanList(imagePath));
    await closed(p);
});

// Text through a table file, where the library has text tables: the view and the saved .txt are
// what --to-text writes, and a .txt read back gives what --from-text gives.
test('a text block through a table is what --to-text and --from-text give', async (t) => {
    const p = await scanned(null);
    const { tab } = p;
    if (!(await tab.evaluate(() => textSupport()))) {
        await closed(p);
        t.skip('this build of the library has no text tables');
        return;
    }
    const table = path.join(work, 'letters.tbl');
    const lines = [];
    for (const c of 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 .,') {
        lines.push(c.charCodeAt(0).toString(16).toUpperCase().padStart(2, '0') + '=' + c);
    }
    fs.writeFileSync(table, lines.join('\n') + '\n');
    const offset = offsets[1];
    const bin = path.join(work, 'text-block.bin');
    const txt = path.join(work, 'text-block.txt');
    f.mustRun(['d', imagePath, bin, '0x' + offset.toString(16)]);
    f.mustRun(['--to-text', '--tbl', table, bin, txt]);
    await openBlock(tab, offset);
    await tab.click('#tab-text');
    // A table the tool refuses is refused with its line.
    const badTable = path.join(work, 'bad.tbl');
    fs.writeFileSync(badTable, '41=A\nnot a line\n');
    const tableRefusal = f.run(['--to-text', '--tbl', badTable, bin, path.join(work, 'bad-table.txt')]);
    assert.notEqual(tableRefusal.status, 0);
    await (await tab.$('#table-file')).uploadFile(badTable);
    await tab.waitForFunction(() => /Table error/.test(document.getElementById('text-status').textContent));
    assert.equal(await tab.$eval('#text-status', (e) => e.textContent),
                 tableRefusal.stderr.trim().split(badTable).join('bad.tbl'));
    await (await tab.$('#table-file')).uploadFile(table);
    await tab.waitForFunction(() => /Through letters\.tbl/.test(document.getElementById('text-status').textContent));
    assert.equal(await tab.$eval('#text', (e) => e.textContent), fs.readFileSync(txt, 'utf8'));
    await tab.click('#save-txt');
    const name = offset.toString(16).padStart(5, '0');
    assert.deepEqual(await f.downloaded(p.downloads, name + '.txt'), new Uint8Array(fs.readFileSync(txt)));
    // An edited text, with the line ends an editor on Windows writes.
    const edited = path.join(work, 'edited.txt');
    fs.writeFileSync(edited, fs.readFileSync(txt, 'utf8').replace(/the/g, 'a').replace(/\n/g, '\r\n'));
    const expected = path.join(work, 'edited.bin');
    f.mustRun(['--from-text', '--tbl', table, edited, expected]);
    await (await tab.$('#replace-file')).uploadFile(edited);
    await tab.waitForFunction(() => /edited\.txt: \d+ bytes/.test(document.getElementById('replace-status').textContent));
    await tab.click('#save-bin');
    assert.deepEqual(await f.downloaded(p.downloads, name + '.bin'), new Uint8Array(fs.readFileSync(expected)));
    // A character no entry covers is refused with the tool's line.
    const bad = path.join(work, 'bad.txt');
    fs.writeFileSync(bad, 'Hello, world!\n');
    const refusal = f.run(['--from-text', '--tbl', table, bad, path.join(work, 'bad.bin')]);
    await (await tab.$('#replace-file')).uploadFile(bad);
    await tab.waitForFunction(() => /Text error/.test(document.getElementById('replace-status').textContent));
    // The page names the file as it was chosen, the tool as it was given.
    assert.equal(await tab.$eval('#replace-status', (e) => e.textContent),
                 refusal.stderr.trim().split(bad).join('bad.txt'));
    await closed(p);
});

test('from a static host, the page asks for its own files and nothing after load', async () => {
    const host = await f.servePage();
    try {
        const p = await f.openPage(browser, null, host.url);
        await (await p.tab.$('#image-file')).uploadFile(imagePath);
        await p.tab.waitForFunction(
            () => /listed/.test(document.getElementById('scan-status').textContent), { timeout: 30000 });
        assert.deepEqual(await listed(p.tab), f.scanList(imagePath));
        assert.deepEqual([...host.served].sort(),
                         ['app.js', 'index.html', 'kinds.js', 'style.css', 'vorlane_gbc.js', 'worker.js']);
        await closed(p);
    } finally {
        await host.close();
    }
});

// An edit that fits only as the smallest block: built as --pack builds it, and refused as --pack
// --exact refuses it when the page is asked for exact blocks only.
test('exact blocks only builds or refuses as --pack --exact', async () => {
    const p = await scanned(null);
    const { tab } = p;
    // Text with a run of letters made longer until the exact block outgrows the old one while the
    // smallest still fits it.
    const offset = offsets[6];
    const bin = path.join(work, 'smallest-source.bin');
    f.mustRun(['d', imagePath, bin, '0x' + offset.toString(16)]);
    const original = new Uint8Array(fs.readFileSync(bin));
    const found = await tab.evaluate((offset, original) => {
        const block = state.blocks.find((b) => b.offset === offset);
        for (let cut = 1; cut < 400; ++cut) {
            const data = Uint8Array.from(original);
            for (let i = 0; i < cut; ++i) {
                data[100 + 7 * i] = data[101 + 7 * i];
            }
            if (fitOf(block, data).text.startsWith('fits as the smallest block')) {
                return [...data];
            }
        }
        return null;
    }, offset, [...original]);
    assert.ok(found, 'an edit that fits only as the smallest block');
    const edit = path.join(work, 'smallest.bin');
    fs.writeFileSync(edit, Uint8Array.from(found));
    const expected = packed([{ offset, file: edit }]);
    assert.equal(expected.run.status, 0, expected.run.stderr);
    const exact = f.run(['--pack', '--exact', '--patch', path.join(work, 'exact.bps'), expected.dir,
                         imagePath, path.join(work, 'exact.gbc')]);
    assert.equal(exact.status, 1);

    await openBlock(tab, offset);
    await (await tab.$('#replace-file')).uploadFile(edit);
    await tab.waitForFunction(() => /fits as the smallest block/.test(
        document.getElementById('replace-status').textContent));
    await tab.click('#exact-only');
    await tab.click('#build-button');
    await tab.waitForSelector('#build-output [role=alert]');
    assert.deepEqual((await tab.$eval('#build-output [role=alert]', (e) => e.textContent)).split('\n'),
                     pageLines(exact.stderr));
    assert.equal(await tab.$$eval('#downloads button', (l) => l.length), 0);
    await tab.click('#exact-only');
    await tab.click('#build-button');
    await tab.waitForSelector('#downloads button');
    await tab.click('#downloads button[data-download="test-edited.gbc"]');
    assert.deepEqual(await f.downloaded(p.downloads, 'test-edited.gbc'),
                     new Uint8Array(fs.readFileSync(expected.out)));
    await closed(p);
});
