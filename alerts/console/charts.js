// Charts of an alert's buckets with Chart.js (built into the service; it has no date adapter,
// so the time axis is linear with ticks formatted here). Each bar is a bucket's most important
// evaluation, coloured by its level; failed buckets are marked in their own colour.

import { levelOf } from './dom.js';

const COLOURS = { critical: '#c62828', warning: '#c77800', ok: '#2e7d32', failed: '#6a1b9a' };

// The height of a bucket's bar: critical groups, else warning groups, else a sliver that
// shows the bucket was evaluated.
export function barValue(evaluation) {
  if (!evaluation) {
    return null;
  }
  if (evaluation.error) {
    return 1;
  }
  return Math.max(evaluation.critical_group_count, evaluation.warning_group_count, 0.2);
}

function timeTick(value, span) {
  const date = new Date(value * 1000);
  return span > 2 * 86400
    ? date.toLocaleDateString(undefined, { month: 'short', day: 'numeric' })
    : date.toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit' });
}

// Draws `buckets` ({start, end, evaluation}) into `canvas`; small charts have no axes.
export function drawBuckets(canvas, buckets, { small = false } = {}) {
  const span = buckets.length ? buckets[buckets.length - 1].end - buckets[0].start : 0;
  const points = buckets.map((bucket) => ({
    x: (bucket.start + bucket.end) / 2, y: barValue(bucket.evaluation), bucket,
  }));
  const chart = new window.Chart(canvas, {
    type: 'bar',
    data: {
      datasets: [{
        data: points,
        backgroundColor: points.map((p) => (p.bucket.evaluation
          ? COLOURS[levelOf(p.bucket.evaluation)] : 'transparent')),
        barPercentage: 1, categoryPercentage: 1, grouped: false,
      }],
    },
    options: {
      animation: false, responsive: !small, maintainAspectRatio: false,
      parsing: false,
      plugins: {
        legend: { display: false },
        tooltip: {
          enabled: !small,
          callbacks: {
            title: (items) => new Date(items[0].raw.bucket.start * 1000).toLocaleString(),
            label: (item) => describe(item.raw.bucket.evaluation),
          },
        },
      },
      scales: {
        x: {
          type: 'linear', display: !small, min: buckets.length ? buckets[0].start : 0,
          max: buckets.length ? buckets[buckets.length - 1].end : 1,
          ticks: { callback: (value) => timeTick(value, span), maxTicksLimit: 8 },
        },
        y: { display: !small, beginAtZero: true, title: { display: !small, text: 'groups' } },
      },
    },
  });
  // What was drawn, for whoever checks the chart: each bucket's start and level.
  canvas.dataset.buckets = JSON.stringify(buckets.map((b) =>
    [b.start, b.evaluation ? levelOf(b.evaluation) : null]));
  return chart;
}

export function describe(evaluation) {
  if (!evaluation) {
    return 'no evaluation';
  }
  if (evaluation.error) {
    return `failed: ${evaluation.error}`;
  }
  return `${levelOf(evaluation)}: ${evaluation.critical_group_count} critical, ` +
    `${evaluation.warning_group_count} warning groups`;
}
