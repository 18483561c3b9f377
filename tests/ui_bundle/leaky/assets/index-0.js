const n=window.__PELVORN__;const l={kind:"pelvorn-loopback-transport"};const m={kind:"pelvorn-mock-transport"};
