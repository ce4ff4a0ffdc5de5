package main

// The printed table: one row per figure, in Markdown.

import (
	"fmt"
	"strings"
)

type row struct {
	figure, unit, goal string
	stats              Stats
	prec               int
	single             bool               // one figure (an average or a count), no spread
	met                func(float64) bool // of the median; nil: no goal
}

type table struct{ rows []row }

// add summarises xs (in unit) into a row shown with prec decimals.
func (t *table) add(figure, unit string, xs []float64, prec int, goal string, met func(float64) bool) {
	t.rows = append(t.rows, row{figure: figure, unit: unit, goal: goal, stats: summarize(xs), prec: prec, met: met})
}

// one adds a single figure taken over n calls.
func (t *table) one(figure, unit string, x float64, prec, n int, goal string, met func(float64) bool) {
	t.rows = append(t.rows, row{figure: figure, unit: unit, goal: goal, single: true,
		stats: Stats{N: n, Median: x, Min: x, Max: x}, prec: prec, met: met})
}

func atMost(limit float64) func(float64) bool { return func(x float64) bool { return x <= limit } }

func (t *table) print() {
	fmt.Println("| Figure | Median | Min | Max | Runs | Goal | Met |")
	fmt.Println("|---|---:|---:|---:|---:|---|---|")
	for _, r := range t.rows {
		num := func(x float64) string {
			s := fmt.Sprintf("%.*f", r.prec, x)
			if r.unit != "" {
				s += " " + r.unit
			}
			return s
		}
		goal, met := "", ""
		if r.goal != "" {
			goal = strings.TrimSpace(r.goal + " " + r.unit)
		}
		if r.met != nil && r.stats.N > 0 {
			met = "no"
			if r.met(r.stats.Median) {
				met = "yes"
			}
		}
		low, high := num(r.stats.Min), num(r.stats.Max)
		if r.single {
			low, high = "", ""
		}
		fmt.Printf("| %s | %s | %s | %s | %d | %s | %s |\n", r.figure, num(r.stats.Median),
			low, high, r.stats.N, goal, met)
	}
}
